#pragma once

#include <string>
#include <string_view>

namespace quillset {

// The scheme the front end is served from, and its start page.
inline constexpr std::string_view kAppScheme = "quillset";
inline constexpr std::string_view kAppStartUrl = "quillset://app/index.html";

// Every page the program serves carries this policy: scripts only from the
// program's own scheme, inline styles for the component library.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Suppresses the context menu and the reload keys (F5, Ctrl/Meta+R) in the page.
inline constexpr std::string_view kPageScript =
    "document.addEventListener('contextmenu', function(e) { e.preventDefault(); });"
    "document.addEventListener('keydown', function(e) { if (e.key === 'F5' || ((e.metaKey || e.ctrlKey) && "
    "e.key.toLowerCase() === 'r')) { e.preventDefault(); } });";

// Tells the shell, once a page, that its second animation frame after the
// load event ran: the page has been painted. Posted without a reply.
inline constexpr std::string_view kFirstPaintHandlerName = "quillsetFirstPaint";
inline constexpr std::string_view kFirstPaintScript = R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quillsetFirstPaint;
  if (!channel) return;
  window.addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { channel.postMessage(null); });
    });
  }, { once: true });
})();)js";

// The name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "quillset";

// Defines window.__QUILLSET_BRIDGE__ (not writable): invoke(command, args)
// posts {cmd, args, frameKey} and settles with the shell's envelope;
// listen(event, handler) subscribes through the event module's built-in
// commands and resolves to the release function. The shell delivers events
// through the bridge's hidden __emit. A navigation ("navigate-view") that
// arrives while nothing listens to it (the tray asked for a screen while the
// page was starting) is kept, the latest one, and handed to the next listener.
// Every frame of the page sees the message handler, but only the main frame
// runs this script: the window's key it is called with marks the main frame's
// calls (see bridge_script).
inline constexpr std::string_view kBridgeScript = R"js((function (frameKey) {
  if (window.__QUILLSET_BRIDGE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quillset;
  if (!channel) return;
  var listeners = new Map();
  var nextId = 1;
  var kept = new Map();
  var keptEvents = ['navigate-view'];
  var listening = function (name) { var named = listeners.get(name); return !!named && named.size > 0; };
  var bridge = {
    invoke: function (command, args) {
      var message = { cmd: String(command), args: (args && typeof args === 'object') ? args : {}, frameKey: frameKey };
      return channel.postMessage(message).then(function (reply) {
        var envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      });
    },
    listen: function (event, handler) {
      var name = String(event);
      return bridge.invoke('plugin:event|listen', { event: name }).then(function (eventId) {
        var id = nextId++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        if (kept.has(name)) {
          var payload = kept.get(name);
          kept.delete(name);
          Promise.resolve().then(function () { bridge.__emit(name, payload); });
        }
        return function () {
          var named = listeners.get(name);
          if (!named || !named.delete(id)) return;
          bridge.invoke('plugin:event|unlisten', { event: name, eventId: eventId }).catch(function () {});
        };
      });
    }
  };
  Object.defineProperty(bridge, '__emit', {
    value: function (name, payload) {
      if (!listening(name)) {
        if (keptEvents.indexOf(name) >= 0) kept.set(name, payload);
        return;
      }
      var named = listeners.get(name);
      Array.from(named.values()).forEach(function (handler) {
        try { handler(payload); } catch (error) { console.error(error); }
      });
    }
  });
  Object.freeze(bridge);
  Object.defineProperty(window, '__QUILLSET_BRIDGE__', { value: bridge, writable: false, configurable: false });
}))js";

// The bridge script as the main frame runs it, called with the window's key.
inline std::string bridge_script(std::string_view frame_key) {
    return std::string(kBridgeScript) + "(\"" + std::string(frame_key) + "\");";
}

}  // namespace quillset
