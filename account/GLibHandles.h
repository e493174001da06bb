#pragma once

#include "app/CHandle.h"

// GLib's headers use "signals" as a member name; Qt defines it as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <glib.h>
#pragma pop_macro("signals")

// GLib's objects under the program's one handle owner.
using GErrorHandle = CHandle<GError, &g_error_free>;
using GHashTableHandle = CHandle<GHashTable, &g_hash_table_unref>;
using GKeyFileHandle = CHandle<GKeyFile, &g_key_file_free>;
