/*
 * Turns ten desktop commands for Google Drive and Dropbox into calls on the core service. Each
 * public function picks a provider's operation as a pointer and hands it to a shared body in the
 * unnamed namespace; the two health commands need no pointer. A body reads its named arguments,
 * answers the error if that fails, and otherwise runs the operation and answers its result. The
 * two initiate commands return their answer, while the others take a PendingReply by value and
 * move it down to the body, which sends on it once on either path.
 */
#include "desktop/commands/cloud_signin_commands.hpp"

#include "core/service/cloud_signin.hpp"

namespace quillset::commands {

namespace bridge = quillset::bridge;

namespace {

using InitiateSignIn = AuthorizationStart (CoreServiceContainer::*)(std::string_view) const;
using BrowserSignIn = Result<StorageConnection> (CoreServiceContainer::*)(std::optional<std::uint16_t>,
                                                                         const std::optional<std::string>&) const;

// The operation is a const member of the container, so it is called through call.service with the
// member-pointer syntax; swapping the pointer is all that separates the two providers.
bridge::Answer initiate(const CommandCall& call, InitiateSignIn operation) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("redirectUri"));
    if (!args) return bridge::Answer::error(args.error());
    const auto& [redirect_uri] = *args;
    // The operation returns a plain AuthorizationStart, so it is wrapped in a Result, the form the
    // other bodies pass to respond.
    return bridge::respond(Result<AuthorizationStart>((call.service.*operation)(redirect_uri)));
}

// Both arguments may be left out and then reach the operation as empty optionals. A port is read
// as an unsigned 16-bit number, 0 to 65535. The operation returns its result directly, so the
// calling thread is held until the sign-in has ended.
void run_browser_sign_in(const CommandCall& call, PendingReply reply, BrowserSignIn operation) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::uint16_t>("redirectPort"),
                                       bridge::optional<std::string>("destinationFolder"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [redirect_port, destination] = *args;
    reply.send(bridge::respond((call.service.*operation)(redirect_port, destination)));
}

using CodeCompletion = Result<StorageConnection> (*)(const CoreServiceContainer&, std::string_view, std::string_view,
                                                     std::string_view, const std::optional<std::string>&,
                                                     const SignInHooks&);
using TokenSignIn = Result<StorageConnection> (*)(const CoreServiceContainer&, std::string_view,
                                                  const std::optional<std::string>&,
                                                  const std::optional<std::string>&, const SignInHooks&);

// Here the operation is a free function that takes the container as its first argument. The
// trailing {} passes default SignInHooks; the tests hand in a hook of their own.
void complete(const CommandCall& call, PendingReply reply, CodeCompletion operation) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("code"),
                                       bridge::required<std::string>("codeVerifier"),
                                       bridge::required<std::string>("redirectUri"),
                                       bridge::optional<std::string>("destinationFolder"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    // Bound without const, unlike in initiate, because the strings are overwritten in place below.
    auto& [code, verifier, redirect_uri, destination] = *args;
    reply.send(bridge::respond(operation(call.service, code, verifier, redirect_uri, destination, {})));
    // The operation reads these strings through views, so they may be wiped only after it has
    // returned.
    wipe_secret(code);
    wipe_secret(verifier);
}

void authenticate(const CommandCall& call, PendingReply reply, TokenSignIn operation) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("accessToken"),
                                       bridge::optional<std::string>("refreshToken"),
                                       bridge::optional<std::string>("destinationFolder"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    auto& [access_token, refresh_token, destination] = *args;
    reply.send(bridge::respond(operation(call.service, access_token, refresh_token, destination, {})));
    wipe_secret(access_token);
    // An absent refresh token has no string to wipe, and dereferencing the empty optional would be
    // undefined.
    if (refresh_token) wipe_secret(*refresh_token);
}

// Both services' health commands answer for the connection's own provider.
void health(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("connectionId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [connection_id] = *args;
    reply.send(bridge::respond(quillset::get_connection_health(call.service, connection_id)));
}

}  // namespace

bridge::Answer initiate_google_drive_oauth(const CommandCall& call) {
    return initiate(call, &CoreServiceContainer::initiate_google_drive_oauth);
}

bridge::Answer initiate_dropbox_oauth(const CommandCall& call) {
    return initiate(call, &CoreServiceContainer::initiate_dropbox_oauth);
}

void start_google_drive_oauth_flow(const CommandCall& call, PendingReply reply) {
    run_browser_sign_in(call, std::move(reply), &CoreServiceContainer::start_google_drive_oauth_flow);
}

void start_dropbox_oauth_flow(const CommandCall& call, PendingReply reply) {
    run_browser_sign_in(call, std::move(reply), &CoreServiceContainer::start_dropbox_oauth_flow);
}

void complete_google_drive_oauth(const CommandCall& call, PendingReply reply) {
    complete(call, std::move(reply), &quillset::complete_google_drive_oauth);
}

void authenticate_google_drive_token(const CommandCall& call, PendingReply reply) {
    authenticate(call, std::move(reply), &quillset::authenticate_google_drive_token);
}

void get_google_drive_connection_health(const CommandCall& call, PendingReply reply) { health(call, std::move(reply)); }

void complete_dropbox_oauth(const CommandCall& call, PendingReply reply) {
    complete(call, std::move(reply), &quillset::complete_dropbox_oauth);
}

void authenticate_dropbox_token(const CommandCall& call, PendingReply reply) {
    authenticate(call, std::move(reply), &quillset::authenticate_dropbox_token);
}

void get_dropbox_connection_health(const CommandCall& call, PendingReply reply) { health(call, std::move(reply)); }

}  // namespace quillset::commands
