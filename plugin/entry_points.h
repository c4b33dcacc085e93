#pragma once
// The four functions the host finds in the module by name (C linkage). Nothing
// else is exported.
#include <stdint.h>

#include "host/host_services.h"
#include "host/iid.h"
#include "host/uuid_value.h"

#if defined(BENDWISE_EXPORT_TABLE_FROM_DEF)
// The Microsoft-ABI build links a prepared export table (plugin/bendwise.def).
#define BENDWISE_EXPORT
#elif defined(_WIN32)
#define BENDWISE_EXPORT __declspec(dllexport)
#else
#define BENDWISE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Returns 1 when iid is the modifier interface kind (all 16 bytes), else 0.
BENDWISE_EXPORT int32_t has_interface(const bendwise::IID& iid);

// Returns a copy of the plug-in's identifier.
BENDWISE_EXPORT bendwise::uuid_value get_uuid();

// Returns the menu title from the host-served "text" resource, copied into
// module-owned storage that stays valid until the module is unloaded (a later
// call may overwrite it with the title of another language); null when the
// host has no title or fails. The first two arguments are not read.
BENDWISE_EXPORT const char* get_name(void* unused1, void* unused2, bendwise::host_services* services);

// Stores through out a new component holding services (not referenced), with
// a count of 1 owned by the caller; stores null when it cannot be made. The
// first two arguments are not read.
BENDWISE_EXPORT void create_interface(void* unused1, void* unused2, void** out, bendwise::host_services* services);

}  // extern "C"
