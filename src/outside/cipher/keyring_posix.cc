// The Secret Service through libsecret, loaded at run time.
#include "outside/cipher/keyring_posix.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qnagent::outside {
namespace {

// The message for a timeout in Bounded spells out this number of seconds, so the two must change
// together.
constexpr auto kKeyringWait = std::chrono::seconds(5);
// Lookup, store and clear all find an item by this attribute and the folder's path. Under another
// name, keys already stored would no longer be found.
constexpr char kFolderAttribute[] = "settings-folder";

// Only the types come from libsecret's headers; every function is looked
// up in the loaded library.
struct Libsecret {
  gchar* (*lookup)(const SecretSchema*, GCancellable*, GError**, ...);
  gboolean (*store)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*,
                    GError**, ...);
  gboolean (*clear)(const SecretSchema*, GCancellable*, GError**, ...);
  GList* (*search)(const SecretSchema*, SecretSearchFlags, GCancellable*, GError**, ...);
  void (*free_list)(GList*, GDestroyNotify);
  void (*free_secret)(gchar*);
  GCancellable* (*new_cancellable)();
  void (*cancel)(GCancellable*);
  void (*unref)(gpointer);
  void (*free_error)(GError*);
  // Error domains are quarks, numbers given out at run time, so they have to be asked for and
  // cannot be constants.
  GQuark (*secret_error)();
  GQuark (*dbus_error)();
};

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Loaded once and never unloaded: a call that ran out of time may still be
// running on its own thread.
const Libsecret* LoadLibsecret() {
  // The outcome is kept for the life of the process, a failure too: a libsecret installed while
  // the program runs is noticed at its next start.
  static const Libsecret* const loaded = []() -> const Libsecret* {
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto* api = new Libsecret();
    // The GLib and GIO functions are looked up through the same handle, as dlsym also searches the
    // libraries that libsecret depends on. One missing function makes the whole library count as
    // absent, so callers need not test single pointers.
    const bool complete = Resolve(library, "secret_password_lookup_sync", api->lookup) &&
                          Resolve(library, "secret_password_store_sync", api->store) &&
                          Resolve(library, "secret_password_clear_sync", api->clear) &&
                          Resolve(library, "secret_password_search_sync", api->search) &&
                          Resolve(library, "g_list_free_full", api->free_list) &&
                          Resolve(library, "secret_password_free", api->free_secret) &&
                          Resolve(library, "g_cancellable_new", api->new_cancellable) &&
                          Resolve(library, "g_cancellable_cancel", api->cancel) &&
                          Resolve(library, "g_object_unref", api->unref) &&
                          Resolve(library, "g_error_free", api->free_error) &&
                          Resolve(library, "secret_error_get_quark", api->secret_error) &&
                          Resolve(library, "g_dbus_error_quark", api->dbus_error);
    if (!complete) {
      delete api;
      return nullptr;
    }
    return api;
  }();
  return loaded;
}

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "qnagent.RememberedPasswordKey";
    // Items are matched by their attributes alone; the schema name is not compared.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list.
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Checked before the keyring is called, so that a session without a bus gets a clear answer at
// once.
bool HasSessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // The bus systemd starts per user, which libdbus finds without the
  // variable.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat status;
  // With XDG_RUNTIME_DIR set to /run/user/1000 this looks for /run/user/1000/bus, which must be a
  // socket; a plain file of that name does not count.
  return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

// Error codes are compared first, together with their domain, since the same number means
// something else in another domain. The message text is searched only when no code matched:
// "Cannot autolaunch D-Bus without X11 $DISPLAY" becomes "no session bus".
std::string Trouble(const Libsecret& api, const GError* error) {
  if (error->domain == api.secret_error() && error->code == SECRET_ERROR_IS_LOCKED) {
    return "keyring locked";
  }
  if (error->domain == api.dbus_error() && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                            error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                                            error->code == G_DBUS_ERROR_UNKNOWN_METHOD)) {
    return "no keyring service";
  }
  const std::string message = error->message ? error->message : "";
  if (message.find("locked") != std::string::npos) return "keyring locked";
  if (message.find("autolaunch") != std::string::npos) return "no session bus";
  return "the keyring failed: " + message;
}

using Call = std::function<KeyringAnswer(const Libsecret&, GCancellable*, GError**)>;

// Runs `call` on a thread of its own and waits at most kKeyringWait; a call
// still running then is cancelled and left to finish alone.
KeyringAnswer Bounded(Call call) {
  // These checks need no thread and come before the keyring is touched. Only the exact value "off"
  // turns it off.
  const char* setting = getenv("QNAGENT_KEYRING");
  if (setting && std::string_view(setting) == "off") {
    return {false, "", "the keyring is turned off (QNAGENT_KEYRING=off)"};
  }
  if (!HasSessionBus()) return {false, "", "no session bus"};
  const Libsecret* api = LoadLibsecret();
  if (!api) return {false, "", "libsecret is not installed"};

  // Shared by the waiting caller and the worker thread. The worker may outlive this call after a
  // timeout, so each side holds its own reference and neither uses the other's stack.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    KeyringAnswer answer;
  };
  auto state = std::make_shared<State>();
  GCancellable* cancellable = api->new_cancellable();
  std::thread([state, api, cancellable, call = std::move(call)] {
    GError* error = nullptr;
    KeyringAnswer answer = call(*api, cancellable, &error);
    // An error replaces whatever `call` returned, so the calls below can pass `error` along
    // without wording it themselves.
    if (error) {
      answer = {false, "", Trouble(*api, error)};
      api->free_error(error);
    }
    api->unref(cancellable);
    // The answer and the flag are set under one lock, so a caller that sees `done` also sees the
    // complete answer.
    const std::lock_guard lock(state->mutex);
    state->answer = std::move(answer);
    state->done = true;
    state->changed.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate covers a worker that finished before the wait began, as well as spurious
  // wakeups.
  if (!state->changed.wait_for(lock, kKeyringWait, [&] { return state->done; })) {
    api->cancel(cancellable);
    return {false, "", "the keyring did not answer within 5 seconds"};
  }
  return std::move(state->answer);
}

}  // namespace

KeyringAnswer LookUpKeyringSecret(const std::string& folder) {
  // The folder is captured by value because the call can still be running after this function has
  // returned on a timeout.
  return Bounded([folder](const Libsecret& api, GCancellable* cancellable, GError** error) {
    gchar* secret =
        api.lookup(Schema(), cancellable, error, kFolderAttribute, folder.c_str(), nullptr);
    KeyringAnswer answer{*error == nullptr, secret ? secret : "", ""};
    if (secret) api.free_secret(secret);
    // An error ends the lookup here, as does a secret that was found. Only an empty result without
    // an error goes on to the search, so `error` is still unset when it is passed again.
    if (!answer.answered || !answer.secret.empty()) return answer;
    // A lookup that cannot unlock the item finds nothing and says nothing;
    // an item found without unlocking tells "locked" from "none".
    GList* items = api.search(Schema(), SECRET_SEARCH_ALL, cancellable, error, kFolderAttribute,
                              folder.c_str(), nullptr);
    if (items) {
      // Frees the list and drops the reference held on each item in it.
      api.free_list(items, api.unref);
      return KeyringAnswer{false, "", "keyring locked"};
    }
    return answer;
  });
}

KeyringAnswer StoreKeyringSecret(const std::string& folder, const std::string& secret) {
  return Bounded([folder, secret](const Libsecret& api, GCancellable* cancellable, GError** error) {
    const std::string label = "qnagent remembered-password key for " + folder;
    const bool stored =
        api.store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancellable,
                  error, kFolderAttribute, folder.c_str(), nullptr);
    // A refusal without an error keeps this wording; with one, Bounded puts its own text in place.
    return KeyringAnswer{stored != FALSE, "", stored ? "" : "the keyring did not keep the key"};
  });
}

KeyringAnswer ClearKeyringSecret(const std::string& folder) {
  return Bounded([folder](const Libsecret& api, GCancellable* cancellable, GError** error) {
    // The result is ignored on purpose of the answer below: it tells whether an item was removed,
    // and having none to remove is no failure. Only `error` decides.
    api.clear(Schema(), cancellable, error, kFolderAttribute, folder.c_str(), nullptr);
    return KeyringAnswer{*error == nullptr, "", ""};
  });
}

}  // namespace qnagent::outside
