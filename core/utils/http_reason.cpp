/*
 * Turns a status code into its reason phrase through a fixed switch. The views point at string
 * literals, so they stay valid for the whole run and callers may keep them.
 */
#include "core/utils/http_reason.h"

namespace ostrel {

std::string_view httpReasonPhrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // An unlisted status is no error here; callers test for empty and choose their own wording.
      return {};
  }
}

}  // namespace ostrel
