// Writing one message to the host's syslog.
//
// Each call opens and closes its own connection with the given ident, option,
// facility and priority, so the agent's own messages, the management
// processor's event-log texts and the library's lines keep their idents.
// Under a host root whose "/dev/log" is a unix datagram socket (the virtual
// host's syslog), the message goes there in the classic BSD format.
#pragma once

void host_syslog(const char* ident, int option, int facility, int priority, const char* text);
