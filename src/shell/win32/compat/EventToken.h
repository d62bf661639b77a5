// WebView2.h includes <EventToken.h>; mingw-w64 names it in lower case, which matters on Linux.
#pragma once
#include <eventtoken.h>
