/*
 * Maps identifiers to factories and turns a ProgID or class identifier into a new component.
 * Registrations and overrides change one mutex-guarded map; a creation takes a shared reference to
 * its factory under the lock and calls it after letting go, so a factory may itself create
 * components. A missing, empty or null-returning factory ends in error 429.
 */
#include "automation/creation.h"

#include "automation/standard_errors.h"

namespace qnagent::automation {

ComponentRegistry& ComponentRegistry::Instance() {
  // Never deleted, so code that runs late at exit can still reach it.
  static ComponentRegistry* registry = new ComponentRegistry;
  return *registry;
}

void ComponentRegistry::RegisterBuiltIn(Text id, ComponentFactory factory) {
  auto shared = std::make_shared<const ComponentFactory>(std::move(factory));
  std::lock_guard lock(mutex_);
  entries_[std::move(id)].built_in = std::move(shared);
}

void ComponentRegistry::SetPlatformLookup(std::function<ObjectRef(TextView)> lookup) {
  // An empty function becomes null, which turns the platform step off.
  auto shared = lookup ? std::make_shared<const PlatformLookup>(std::move(lookup)) : nullptr;
  std::lock_guard lock(mutex_);
  platform_lookup_ = std::move(shared);
}

ComponentRegistry::FactoryRef ComponentRegistry::FindLocked(TextView id, bool& overridden) const {
  overridden = false;
  const auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  if (!it->second.overrides.empty()) {
    overridden = true;
    return it->second.overrides.back();
  }
  // Null for an entry that an ended override left without a built-in.
  return it->second.built_in;
}

ObjectRef ComponentRegistry::CreateObject(TextView prog_id) {
  bool overridden = false;
  FactoryRef factory;
  std::shared_ptr<const PlatformLookup> lookup;
  {
    std::lock_guard lock(mutex_);
    factory = FindLocked(prog_id, overridden);
    // An override must win, so the platform is not even asked.
    if (!overridden) lookup = platform_lookup_;
  }
  if (lookup) {
    if (ObjectRef object = (*lookup)(prog_id)) return object;
  }
  if (!factory || !*factory) throw CannotCreateObject(prog_id);
  // The cast holds only if the factory's void pointer began as an ObjectRef, as
  // RegisterBuiltInProgId and ForProgId ensure.
  auto object = std::static_pointer_cast<Object>((*factory)());
  if (!object) throw CannotCreateObject(prog_id);
  return object;
}

std::shared_ptr<void> ComponentRegistry::CreateByClassId(TextView class_id) {
  bool overridden = false;
  FactoryRef factory;
  {
    std::lock_guard lock(mutex_);
    factory = FindLocked(class_id, overridden);
  }
  if (!factory || !*factory) throw CannotCreateObject(class_id);
  auto instance = (*factory)();
  if (!instance) throw CannotCreateObject(class_id);
  return instance;
}

void RegisterBuiltInProgId(Text prog_id, std::function<ObjectRef()> factory) {
  ComponentRegistry::Instance().RegisterBuiltIn(std::move(prog_id),
                                                [factory] { return factory(); });
}

ScopedComponentOverride::ScopedComponentOverride(Text id, ComponentFactory factory)
    : id_(std::move(id)) {
  auto shared = std::make_shared<const ComponentFactory>(std::move(factory));
  auto& registry = ComponentRegistry::Instance();
  std::lock_guard lock(registry.mutex_);
  registry.entries_[id_].overrides.push_back(std::move(shared));
}

// Removes the newest override of the id, whichever object pushed it, so overrides of one id must
// end in reverse order of creation.
ScopedComponentOverride::~ScopedComponentOverride() {
  auto& registry = ComponentRegistry::Instance();
  std::lock_guard lock(registry.mutex_);
  registry.entries_[id_].overrides.pop_back();
}

ScopedComponentOverride ScopedComponentOverride::ForProgId(Text prog_id,
                                                           std::function<ObjectRef()> factory) {
  return ScopedComponentOverride(std::move(prog_id), [factory] { return factory(); });
}

}  // namespace qnagent::automation
