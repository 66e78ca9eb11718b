#include "testing/window_page.hpp"

#include <stdexcept>

#include "testing/eventually.hpp"

namespace quillset::testing {

namespace {

using namespace std::chrono_literals;

// Defined again after any reload of the page.
constexpr std::string_view kHelpers = R"js(
if (!window.__qs) window.__qs = {
  dialogs() { return [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')]; },
  buttons(inDialog) {
    const roots = inDialog ? this.dialogs().slice(-1) : [document];
    return roots.flatMap((root) => [...root.querySelectorAll('button, [role="button"], [role="menuitem"]')]);
  },
  press(name, inDialog) {
    const found = this.buttons(inDialog).find((b) =>
      (b.textContent.trim() === name || b.getAttribute('aria-label') === name || b.getAttribute('title') === name) &&
      !b.disabled && b.getAttribute('aria-disabled') !== 'true');
    if (!found) return false;
    found.click();
    return true;
  },
  type(selector, value) {
    const field = document.querySelector(selector);
    if (!field) return false;
    const before = field.value;
    const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    // Unlike a key press, setting the value and sending the event are two steps, and a render
    // that lands between them writes the page's value back, so the event reports no change.
    // Typed again until the field took it (or the page made its own text of it).
    return field.value === value || field.value !== before;
  },
  select(label, inDialog) {
    const roots = inDialog ? this.dialogs().slice(-1) : [document];
    // A wrapping label's own text, without the options of the select inside it.
    const own = (name, field) => [...name.childNodes].filter((n) => !n.contains(field)).map((n) => n.textContent).join('').trim();
    return roots.flatMap((root) => [...root.querySelectorAll('select')])
      .find((s) => s.getAttribute('aria-label') === label || [...s.labels].some((name) => own(name, s) === label));
  },
  choose(label, value, inDialog) {
    const field = this.select(label, inDialog);
    if (!field || field.disabled) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('change', { bubbles: true }));
    // React has answered the event by now: a value it did not take is back to its own.
    return field.value === value;
  },
  text() {
    return [document.querySelector('main'), ...this.dialogs()].filter(Boolean).map((e) => e.innerText).join('\n');
  },
};
)js";

}  // namespace

nlohmann::json WindowPage::run(const std::string& body, const nlohmann::json& args) {
    return session_->execute(std::string(kHelpers) + body, args);
}

std::string WindowPage::text() { return run("return window.__qs.text();").get<std::string>(); }

std::string WindowPage::wait_for_text(const std::string& expected, std::chrono::milliseconds timeout) {
    std::string seen;
    eventually(
        [&] {
            seen = text();
            return seen.find(expected) != std::string::npos;
        },
        timeout);
    return seen;
}

nlohmann::json WindowPage::wait_until(const std::string& expression, std::chrono::milliseconds timeout,
                                      const nlohmann::json& args) {
    nlohmann::json value;
    eventually(
        [&] {
            value = run("return (" + expression + ");", args);
            return !(value.is_null() || value == false || value == 0 || value == "");
        },
        timeout);
    return value;
}

bool WindowPage::press(const std::string& name, bool in_dialog) {
    return eventually([&] { return run("return window.__qs.press(arguments[0], arguments[1]);", {name, in_dialog}) == true; });
}

bool WindowPage::type(const std::string& css_selector, const std::string& value) {
    return eventually([&] { return run("return window.__qs.type(arguments[0], arguments[1]);", {css_selector, value}) == true; });
}

bool WindowPage::choose(const std::string& label, const std::string& value, bool in_dialog) {
    return eventually(
        [&] { return run("return window.__qs.choose(arguments[0], arguments[1], arguments[2]);", {label, value, in_dialog}) == true; });
}

bool WindowPage::reload(const std::string& before) { return session_->reload(before); }

void WindowPage::navigate(const std::string& key) {
    if (!session_->wait_until_listening()) throw std::runtime_error("the page never said that it listens");
    session_->execute("window.__QUILLSET_BRIDGE__.__emit('navigate-view', arguments[0]);", {key});
}

bool WindowPage::open_tab(const std::string& key, const std::string& heading) {
    navigate(key);
    return wait_for_text(heading).find(heading) != std::string::npos;
}

void WindowPage::scroll_into_view(const std::string& css_selector) {
    // Answered once two frames were drawn, so a picture taken next shows the scroll.
    session_->execute_async(
        "const [selector, done] = arguments;"
        "document.querySelector(selector)?.scrollIntoView({block: 'center'});"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 100)));",
        {css_selector});
}

bool WindowPage::dialog_open() { return run("return window.__qs.dialogs().length > 0;") == true; }

std::string WindowPage::dialog_text() {
    return run("const d = window.__qs.dialogs().slice(-1)[0]; return d ? d.innerText : '';").get<std::string>();
}

}  // namespace quillset::testing
