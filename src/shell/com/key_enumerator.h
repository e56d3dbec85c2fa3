#ifndef QNAGENT_SHELL_COM_KEY_ENUMERATOR_H_
#define QNAGENT_SHELL_COM_KEY_ENUMERATOR_H_

#include <oaidl.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "qnagent/object.h"
#include "qnagent/text.h"

namespace qnagent::com {

// The keys of a keyed dictionary, read through its "Count" and "Name"
// members, in their order. Raises whatever the dictionary raises.
std::vector<Text> KeysOf(Object& dictionary);

// An IEnumVARIANT over `keys` (as VT_BSTR), with a reference the caller
// owns: what a dictionary's _NewEnum hands to For Each and Enumerator. It
// lists the keys the dictionary held when it was made.
IEnumVARIANT* NewKeyEnumerator(std::vector<Text> keys);

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_KEY_ENUMERATOR_H_
