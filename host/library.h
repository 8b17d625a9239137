// Shared libraries of the host, loaded at run time: the vendor libraries a
// configuration file names (the Fibre Channel adapters' HBA API libraries).
//
// The path is a host path, mapped under the host root like every other; a
// name without a "/" is left to the dynamic loader's own search.
#pragma once

// dlopen() with every symbol bound at once (a library that lacks one fails
// here, not in the middle of a call) and kept local to the library. The
// handle, or nullptr with the reason in host_library_error().
void* host_library_open(const char* path);

// dlsym(); nullptr with the reason in host_library_error().
void* host_library_symbol(void* handle, const char* name);

// dlclose(); 0, or -1 with the reason in host_library_error().
int host_library_close(void* handle);

// Why the last failed call of this API failed ("" before any failure).
const char* host_library_error();
