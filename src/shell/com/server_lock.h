#ifndef QNAGENT_SHELL_COM_SERVER_LOCK_H_
#define QNAGENT_SHELL_COM_SERVER_LOCK_H_

namespace qnagent::com {

// The DLL may unload only while nothing holds code of it: every object this
// server hands out (class objects, WebRequest objects, dictionaries and
// enumerators given to hosts) and every IClassFactory::LockServer lock
// counts once. When the last reference held on a thread goes, that
// thread's idle HTTP connections are closed.
void AddServerReference();
void ReleaseServerReference();

// Whether nothing holds the DLL (what DllCanUnloadNow answers).
bool ServerUnused();

}  // namespace qnagent::com

#endif  // QNAGENT_SHELL_COM_SERVER_LOCK_H_
