/*
 * Fetches a URL with libcurl and streams the body of a successful answer to a callback, with
 * helpers that check URLs and format statuses. http_get runs attempt, which sets up a fresh handle
 * and lets libcurl call on_header and on_body while it works. Both share one Transfer: on_header
 * fills in the status and length, and on_body passes that length on with the data. When a
 * successful answer carries a Content-Length that is no plain number, the first attempt stops
 * before the body and http_get asks again, reading until the connection ends.
 */
#include "platform/updater/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace vostrel::updater {
namespace {

constexpr const char* kUserAgent = "vostrel-updater/1.0";

// The function-local static makes the global setup run once, even if several threads make the
// first call together. A failure is remembered as well, so later requests fail without another
// try.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The state of one attempt, which libcurl hands to both callbacks as their user pointer. It lives
// on the stack of attempt and must outlast curl_easy_perform; on_chunk points at the caller's
// callback and does not own it.
struct Transfer {
  CURL* handle = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  bool close_delimited = false;  // this attempt reads the body to the end of the connection
  long status = 0;               // the current response's, from its status line
  // Set by the blank line that ends the headers. While it is still false, attempt can tell that
  // libcurl gave up in the middle of the header block.
  bool head_done = false;
  // Empty both when no Content-Length came and when its value could not be parsed;
  // content_length_read tells the two apart.
  std::optional<std::uint64_t> content_length;
  // Makes the first Content-Length of a response count and later ones be ignored.
  bool content_length_read = false;
  // A success whose Content-Length is no plain number: the body can only be framed by the end of the
  // connection, which needs a second attempt (libcurl would cut it at the leading digits, or refuse it).
  bool odd_length = false;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The line ending has to go first, because trailing blanks stand in front of it: " 120 \r\n"
// becomes " 120 ", then "120 ", then "120".
std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// libcurl calls this with one header line at a time, without a terminating zero. Returning the
// full size means carry on; any other number makes curl_easy_perform stop with an error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each response of a redirect chain starts again; only the last one's length counts.
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    // Takes the three characters after the first space, so "HTTP/1.1 404 Not Found" and "HTTP/2
    // 404" both give 404. A line without a space gives 0, which is_success rejects. The temporary
    // string supplies the terminator that atol needs.
    transfer.status = space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    transfer.head_done = false;
    transfer.content_length.reset();
    transfer.content_length_read = false;
    return size * count;
  }
  if (trimmed(line).empty()) {
    transfer.head_done = true;
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == line.npos || transfer.content_length_read) return size * count;
  std::string name(line.substr(0, colon));
  // Header names are case-insensitive, so "Content-Length" and "content-length" must compare
  // equal. The unsigned char parameter keeps std::tolower defined for bytes above 127.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "content-length") return size * count;
  transfer.content_length = parse_content_length(trimmed(line.substr(colon + 1)));
  transfer.content_length_read = true;
  // Only a 2xx answer is worth a second attempt, since other bodies are dropped anyway. In the
  // second attempt close_delimited is set, so the same header passes and the chunks arrive with no
  // total. For example, "12, 12" on a 200 stops the first attempt here.
  if (!transfer.content_length && is_success(transfer.status) && !transfer.close_delimited) {
    transfer.odd_length = true;
    return 0;  // ends this attempt before any of the body is handed on
  }
  return size * count;
}

// Hands the data on synchronously: the span points into libcurl's buffer and holds good only
// during the callback.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Zero is exactly what was offered here, so libcurl does not take it for a short write.
  if (size * count == 0) return 0;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // The body of any other status is dropped but still reported as taken, so the transfer runs to
  // its end instead of failing. An empty callback is allowed and drops the data in the same way.
  if (is_success(status) && *transfer.on_chunk)
    (*transfer.on_chunk)({reinterpret_cast<const std::uint8_t*>(data), size * count},
                         transfer.content_length);
  return size * count;
}

// What remains of an attempt once its handle is gone. The strings are copies, because the error
// buffer and the effective URL die with attempt's locals.
struct Attempt {
  CURLcode code = CURLE_OK;
  std::string error_text;
  HttpResponse response;
  std::string effective_url;
  bool odd_length = false;
};

// Runs one blocking GET; the callbacks run inside curl_easy_perform, before this returns. Each
// call makes its own handle, so no options carry over from a first attempt to a second.
Attempt attempt(const std::string& url, const HttpOptions& options, const ChunkCallback& on_chunk,
                bool close_delimited) {
  Attempt result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    // http_get turns this code into its "builder error" text.
    result.code = CURLE_FAILED_INIT;
    return result;
  }
  CURL* curl = handle.get();
  Transfer transfer{.handle = curl, .on_chunk = &on_chunk, .close_delimited = close_delimited};
  char error_text[CURL_ERROR_SIZE] = {0};
  std::string accept = "Accept: " + options.accept;
  // libcurl keeps only a pointer to this list, so it must stay alive until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, accept.c_str()), curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  // The limit is set for redirects too, so with https_only a Location that leads to plain http
  // ends the transfer with CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals, which act on the whole process and would disturb other
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Only for a response known to carry an odd length: with any other, a kept-alive connection would
  // never end the body.
  if (close_delimited) curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (!options.extra_ca_file.empty()) {
    // CAINFO takes the place of the default bundle, so the system's certificate folder is named as
    // well to keep the usual authorities working.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.extra_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  result.code = curl_easy_perform(curl);
  // libcurl refuses some odd lengths (a minus sign) itself, before the header reaches `on_header`.
  if (result.code == CURLE_WEIRD_SERVER_REPLY && is_success(transfer.status) && !transfer.head_done &&
      !close_delimited)
    transfer.odd_length = true;
  result.odd_length = transfer.odd_length;
  // libcurl does not fill the buffer for every error, so an empty one falls back to the general
  // text for the code.
  result.error_text = error_text[0] ? error_text : curl_easy_strerror(result.code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.response.status);
  result.response.content_length = transfer.content_length;
  char* effective = nullptr;
  // Read after a failed attempt as well, because http_get needs to know where the redirects led
  // when on_header cut the transfer short. The string belongs to the handle and has to be copied
  // before the handle is freed.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result.effective_url = effective;
  return result;
}

}  // namespace

// Gives 42 for "42" and "+42", and nothing for "", "-1", "42, 42" or "++42". Callers must trim
// blanks first, since "42 " fails the digit check.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), [](char c) { return (c >= 32 && c <= 126) || c == '\t'; }))
    return std::nullopt;
  // std::from_chars accepts no plus sign, so a single one is taken off here.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Only digits are left by now, so the failure this catches is overflow: 18446744073709551615
  // passes, and one more gives nothing.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Searches the table in order; a status without a row, such as 306, becomes "306 <unknown status
// code>".
std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kReasons[] = {{100, "Continue"},
                                                          {101, "Switching Protocols"},
                                                          {200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {203, "Non Authoritative Information"},
                                                          {204, "No Content"},
                                                          {205, "Reset Content"},
                                                          {206, "Partial Content"},
                                                          {300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {305, "Use Proxy"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {402, "Payment Required"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {406, "Not Acceptable"},
                                                          {407, "Proxy Authentication Required"},
                                                          {408, "Request Timeout"},
                                                          {409, "Conflict"},
                                                          {410, "Gone"},
                                                          {411, "Length Required"},
                                                          {412, "Precondition Failed"},
                                                          {413, "Payload Too Large"},
                                                          {414, "URI Too Long"},
                                                          {415, "Unsupported Media Type"},
                                                          {416, "Range Not Satisfiable"},
                                                          {417, "Expectation Failed"},
                                                          {418, "I'm a teapot"},
                                                          {421, "Misdirected Request"},
                                                          {422, "Unprocessable Entity"},
                                                          {423, "Locked"},
                                                          {424, "Failed Dependency"},
                                                          {426, "Upgrade Required"},
                                                          {428, "Precondition Required"},
                                                          {429, "Too Many Requests"},
                                                          {431, "Request Header Fields Too Large"},
                                                          {451, "Unavailable For Legal Reasons"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"},
                                                          {505, "HTTP Version Not Supported"},
                                                          {506, "Variant Also Negotiates"},
                                                          {507, "Insufficient Storage"},
                                                          {508, "Loop Detected"},
                                                          {510, "Not Extended"},
                                                          {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{} <unknown status code>", status);
}

std::string url_scheme(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
               std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                 return std::isalnum(c) || c == '+' || c == '-' || c == '.';
               });
  if (!valid) return {};
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

Result<void> check_url(const std::string& url) {
  if (url.empty()) return fail("relative URL without a base");
  if (url_scheme(url).empty()) return fail("relative URL without a base");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // The flag lets through schemes that libcurl cannot fetch. Only the form of the URL is judged
  // here; which schemes may be used is decided elsewhere, as in attempt.
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(fmt::format("invalid URL {}: {}", url, curl_url_strerror(code)));
  return {};
}

// An answer with an error status is still a successful result, so the caller has to look at the
// status. Only a failure to get an answer at all becomes an error.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options,
                              const ChunkCallback& on_chunk) {
  if (!curl_ready()) return fail(fmt::format("builder error for url ({})", url));
  // An attempt marked odd_length ended before any body was handed on, so the repeat cannot deliver
  // a chunk twice. The mark is checked before the code, because such an attempt also carries a
  // libcurl error.
  auto done = attempt(url, options, on_chunk, false);
  // The same answer again, from where the redirects led, read to the end of the connection.
  if (done.odd_length)
    done = attempt(done.effective_url.empty() ? url : done.effective_url, options, on_chunk, true);
  if (done.code == CURLE_FAILED_INIT) return fail(fmt::format("builder error for url ({})", url));
  if (done.code != CURLE_OK) {
    // The message names the URL the caller passed, even when a later hop failed.
    const char* kind = done.code == CURLE_TOO_MANY_REDIRECTS || done.code == CURLE_UNSUPPORTED_PROTOCOL
                           ? "error following redirect"
                           : "error sending request";
    return fail(fmt::format("{} for url ({}): {}", kind, url, done.error_text));
  }
  return done.response;
}

}  // namespace vostrel::updater
