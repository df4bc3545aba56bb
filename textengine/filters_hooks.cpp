// filters_hooks.cpp: the services named in filters_hooks.h now all define
// their operations in their own sources; no fallback is left here. (A weak
// fallback in a static library would win over a service whose object the
// linker has no other reason to pull in.)
#include "textengine/filters_hooks.h"
