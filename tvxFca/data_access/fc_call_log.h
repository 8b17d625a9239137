// Where every failure of an FC vendor library's call is reported, so that an
// operator sees it without debug logging: a call that starts failing is
// logged at the default level with the library's path, the call and what it
// was asked about; while it goes on failing nothing more is logged, and the
// first time it works again that is logged too. Calls are told apart by
// library path, call and subject (an adapter's name, "port N of" it), so
// each adapter's and port's state is its own.
#pragma once

#include <string_view>

// `detail` says how it failed ("status 1", the loader's message).
void fc_call_failed(std::string_view library_path, std::string_view call,
                    std::string_view subject, std::string_view detail);
void fc_call_worked(std::string_view library_path, std::string_view call,
                    std::string_view subject);

// Forgets every failure (the libraries are unloaded).
void forget_fc_call_failures();
