#ifndef QNAGENT_OUTSIDE_COMMON_MODULE_PATH_H_
#define QNAGENT_OUTSIDE_COMMON_MODULE_PATH_H_

#include "qnagent/text.h"

namespace qnagent::outside {

// The full path of the loaded file that holds the component's code (the
// DLL or shared library, or the program it is linked into); empty when the
// system cannot tell.
Text ModuleFilePath();

// The folder of the loaded file that holds the component's code, with no
// trailing separator unless it is a root ("/", "C:\").
Text ModuleFolder();

// The separator placed between a folder and a file name on this platform.
extern const char16_t kPathSeparator;

}  // namespace qnagent::outside

#endif  // QNAGENT_OUTSIDE_COMMON_MODULE_PATH_H_
