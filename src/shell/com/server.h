#ifndef QNAGENT_SHELL_COM_SERVER_H_
#define QNAGENT_SHELL_COM_SERVER_H_

namespace qnagent::com {

// The DLL may unload only while nothing holds code of it: every object this
// server hands out (class objects, WebRequest objects, dictionaries given to
// hosts) and every IClassFactory::LockServer lock counts once.
void AddServerReference();
void ReleaseServerReference();

// Makes creation by ProgID try the platform's registered classes
// (CLSIDFromProgID, CoCreateInstance) before the built-in components.
void UsePlatformCreation();

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_SERVER_H_
