#include "qnagent/dictionary.h"

#include "automation/creation.h"
#include "outside/common/keyed_dictionary.h"
#include "shell/m_main.h"

namespace qnagent {

ObjectRef NewDictionary() {
  // Start-up registers the built-in components on this thread, so it runs before the creation by
  // ProgID.
  shell::Main();
  return automation::CreateObject(outside::kDictionaryProgId);
}

void PutItem(Object& dictionary, const Text& key, Variant value) {
  outside::PutItem(dictionary, key, std::move(value));
}

Variant GetItem(Object& dictionary, const Text& key) { return outside::GetItem(dictionary, key); }

int32_t ItemCount(Object& dictionary) { return outside::ItemCount(dictionary); }

Text NameAt(Object& dictionary, int32_t index) { return outside::NameAt(dictionary, index); }

}  // namespace qnagent
