#ifndef QNAGENT_AUTOMATION_CREATION_H_
#define QNAGENT_AUTOMATION_CREATION_H_

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qnagent/object.h"
#include "qnagent/text.h"

namespace qnagent::automation {

// Makes one new component; returns null or raises AutomationError on failure.
using ComponentFactory = std::function<std::shared_ptr<void>()>;

// Finds the component behind a ProgID or a class identifier. Three layers are
// asked in turn: scoped overrides (tests inject fakes here), the platform's
// own creation service (COM's registry on Windows), then the built-in
// implementations registered at start-up.
class ComponentRegistry {
 public:
  static ComponentRegistry& Instance();

  // Registers the built-in implementation for `id`, replacing an earlier one.
  void RegisterBuiltIn(Text id, ComponentFactory factory);

  // Installs the platform lookup for ProgIDs; it returns null for a ProgID
  // the platform does not know, so the built-in one is used instead.
  void SetPlatformLookup(std::function<ObjectRef(TextView prog_id)> lookup);

  // Creates a component by ProgID; raises error 429 when nothing can.
  ObjectRef CreateObject(TextView prog_id);

  // Creates the component registered under a class identifier; raises error
  // 429 when none is registered.
  std::shared_ptr<void> CreateByClassId(TextView class_id);

 private:
  friend class ScopedComponentOverride;
  // Factories are shared, not copied, out of the registry: a creation then
  // takes a reference instead of copying the function and what it holds.
  using FactoryRef = std::shared_ptr<const ComponentFactory>;
  using PlatformLookup = std::function<ObjectRef(TextView)>;
  struct Entry {
    std::vector<FactoryRef> overrides;
    FactoryRef built_in;
  };
  // The factory to use for `id`, or null when none is registered; the
  // caller holds the lock.
  FactoryRef FindLocked(TextView id, bool& overridden) const;

  // Identifiers in an order that is quick to test: by length, then by their
  // bytes. A lookup ends on a full compare of the identifier it finds, and
  // class identifiers are 38 characters long.
  struct QuickOrder {
    using is_transparent = void;
    bool operator()(TextView a, TextView b) const {
      if (a.size() != b.size()) return a.size() < b.size();
      return std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) < 0;
    }
  };

  std::mutex mutex_;
  std::map<Text, Entry, QuickOrder> entries_;
  std::shared_ptr<const PlatformLookup> platform_lookup_;
};

// Creates the late-bound component registered under `prog_id`.
inline ObjectRef CreateObject(TextView prog_id) {
  return ComponentRegistry::Instance().CreateObject(prog_id);
}

// Creates the early-bound component whose interface names its class
// identifier as `Interface::kClassId`.
template <class Interface>
std::shared_ptr<Interface> CreateInstance() {
  return std::static_pointer_cast<Interface>(
      ComponentRegistry::Instance().CreateByClassId(Interface::kClassId));
}

// Registers `factory` as the built-in implementation of `Interface`.
template <class Interface>
void RegisterBuiltInClass(std::function<std::shared_ptr<Interface>()> factory) {
  ComponentRegistry::Instance().RegisterBuiltIn(Text(Interface::kClassId),
                                                [factory] { return factory(); });
}

// Registers `factory` as the built-in implementation of a ProgID.
void RegisterBuiltInProgId(Text prog_id, std::function<ObjectRef()> factory);

// While alive, `id` is created by `factory` instead of anything else.
class ScopedComponentOverride {
 public:
  ScopedComponentOverride(Text id, ComponentFactory factory);
  ~ScopedComponentOverride();
  ScopedComponentOverride(const ScopedComponentOverride&) = delete;
  ScopedComponentOverride& operator=(const ScopedComponentOverride&) = delete;

  static ScopedComponentOverride ForProgId(Text prog_id, std::function<ObjectRef()> factory);
  template <class Interface>
  static ScopedComponentOverride ForClass(std::function<std::shared_ptr<Interface>()> factory) {
    return ScopedComponentOverride(Text(Interface::kClassId), [factory] { return factory(); });
  }

 private:
  Text id_;
};

}  // namespace qnagent::automation

#endif  // QNAGENT_AUTOMATION_CREATION_H_
