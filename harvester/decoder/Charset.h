#pragma once
// Turning the bytes of a file name from an article into UTF-8: names come
// as UTF-8, as Windows-1252 (or Latin-1, which posters' programs mean by
// it), or in MIME's encoded forms. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace ql::charset {

// Valid UTF-8 sequences are kept; every other byte is read as Windows-1252
// (its five unassigned bytes as the C1 controls of the same value).
std::string toUtf8(std::string_view bytes);

// bytes in the charset a MIME header names (case ignored) to UTF-8: UTF-8
// as toUtf8; US-ASCII, ISO-8859-1 and Windows-1252 as Windows-1252; any other
// through iconv. An unknown charset, or bytes iconv cannot convert, as toUtf8.
std::string fromCharset(std::string_view charset, std::string_view bytes);

// Decodes the RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=")
// of value into UTF-8; white space between two encoded words is dropped, a
// malformed word stays as it is, and the text around the words is kept.
std::string decodeEncodedWords(std::string_view value);

// Replaces each C0 control, DEL and C1 control (U+0080 to U+009F) of UTF-8
// text by one '_'.
void replaceControls(std::string& text);

}  // namespace ql::charset
