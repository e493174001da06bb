#pragma once

#include "app/CHandle.h"

#include <curl/curl.h>

// libcurl's handles under the program's one handle owner.
using CurlEasy = CHandle<CURL, &curl_easy_cleanup>;
using CurlUrl = CHandle<CURLU, &curl_url_cleanup>;
using CurlHeaderList = CHandle<curl_slist, &curl_slist_free_all>;
// A string libcurl allocated for its caller.
using CurlText = CHandle<char, &curl_free>;
