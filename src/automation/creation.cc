#include "automation/creation.h"

#include "automation/standard_errors.h"

namespace qnagent::automation {

ComponentRegistry& ComponentRegistry::Instance() {
  static ComponentRegistry* registry = new ComponentRegistry;
  return *registry;
}

void ComponentRegistry::RegisterBuiltIn(Text id, ComponentFactory factory) {
  std::lock_guard lock(mutex_);
  entries_[std::move(id)].built_in = std::move(factory);
}

void ComponentRegistry::SetPlatformLookup(std::function<ObjectRef(TextView)> lookup) {
  std::lock_guard lock(mutex_);
  platform_lookup_ = std::move(lookup);
}

ComponentFactory ComponentRegistry::Find(TextView id, bool& overridden) {
  std::lock_guard lock(mutex_);
  overridden = false;
  const auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  if (!it->second.overrides.empty()) {
    overridden = true;
    return it->second.overrides.back();
  }
  return it->second.built_in;
}

ObjectRef ComponentRegistry::CreateObject(TextView prog_id) {
  bool overridden = false;
  ComponentFactory factory = Find(prog_id, overridden);
  if (!overridden) {
    std::function<ObjectRef(TextView)> lookup;
    {
      std::lock_guard lock(mutex_);
      lookup = platform_lookup_;
    }
    if (lookup) {
      if (ObjectRef object = lookup(prog_id)) return object;
    }
  }
  if (!factory) throw CannotCreateObject(prog_id);
  auto object = std::static_pointer_cast<Object>(factory());
  if (!object) throw CannotCreateObject(prog_id);
  return object;
}

std::shared_ptr<void> ComponentRegistry::CreateByClassId(TextView class_id) {
  bool overridden = false;
  ComponentFactory factory = Find(class_id, overridden);
  if (!factory) throw CannotCreateObject(class_id);
  auto instance = factory();
  if (!instance) throw CannotCreateObject(class_id);
  return instance;
}

void RegisterBuiltInProgId(Text prog_id, std::function<ObjectRef()> factory) {
  ComponentRegistry::Instance().RegisterBuiltIn(std::move(prog_id),
                                                [factory] { return factory(); });
}

ScopedComponentOverride::ScopedComponentOverride(Text id, ComponentFactory factory)
    : id_(std::move(id)) {
  auto& registry = ComponentRegistry::Instance();
  std::lock_guard lock(registry.mutex_);
  registry.entries_[id_].overrides.push_back(std::move(factory));
}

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
