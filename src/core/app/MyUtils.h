#pragma once
// Shared routines of the whole program: text scanning and splitting, URL and percent coding,
// number and duration formatting, length-prefixed strings in streams, the daily time-window
// test, random file names and date-time conversions.
//
// Conventions every caller relies on:
// - Texts are byte strings (std::string holding UTF-8 bytes); a "character" is one byte.
// - Positions are 1-based: the first byte is at position 1. A cursor argument (int& Pos) is
//   read and then advanced by the routine; callers start it at 1.
// - Trimming removes every byte with a code of 32 or less (unsigned) from both ends; bytes of
//   128 and above are never trimmed. Case folding concerns only the ASCII letters A-Z.
// - Date-times are doubles counting days since 30 December 1899 (local time); the time of day
//   is the fraction.
// All routines are stateless and safe to call from any thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <variant>

class QIODevice;
class QDateTime;

namespace quillo {

// Failure of ReadLStr / WriteLStr / GetFileSize64 (the stream layer's errors).
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A short read or a negative length in ReadLStr. The message is empty.
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError(std::string()) {}
};
// A short write in WriteLStr. The message is empty.
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError(std::string()) {}
};
// A file that cannot be opened (GetFileSize64). The message names the file and the system's
// reason: Cannot open file "<name>". <reason>
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// Text that is not a number where one is required (UrlDecode's "%" escapes).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- small text helpers ---------------------------------------------------------------------

std::string Trim(const std::string& Text);
std::string TrimLeft(const std::string& Text);
std::string TrimRight(const std::string& Text);
std::string LowerCaseAscii(const std::string& Text);
std::string UpperCaseAscii(const std::string& Text);
bool SameTextAscii(const std::string& A, const std::string& B);
// The file-name part of a path: what follows the last '/' ("/a/b.txt" -> "b.txt", "b" -> "b").
std::string ExtractFileName(const std::string& Path);

// Delphi-style integer parsing: optional sign, then decimal digits, or hexadecimal digits after
// "$", "0x" or "0X" (hexadecimal up to 8 digits, FFFFFFFF wrapping to -1). Blanks are not
// skipped. False for empty text, stray characters or a value outside the signed 32-bit range.
bool TryStrToInt(const std::string& Text, int32_t& Value);
int32_t StrToIntDef(const std::string& Text, int32_t Default);
// Only an optional sign and decimal digits, within the signed 32-bit range.
bool TryStrToIntDecimal(const std::string& Text, int32_t& Value);

// ---- the shared routines -------------------------------------------------------------------

// Skips non-digits from Pos, returns the run of ASCII digits found there (empty if none) and
// leaves Pos just after it ("abc" from 1: token empty, Pos 4).
void NextNumberToken(const std::string& Text, int& Pos, std::string& Token);

// "%" + two hexadecimal digits is one byte, "+" is a blank, any other byte stands for itself.
// Raises EConvertError when a "%" is not followed by two hexadecimal digits.
std::string UrlDecode(const std::string& Text);

// Every byte becomes "%" and two upper-case hexadecimal digits ("Ab" -> "%41%62").
std::string UrlEncodeAll(const std::string& Text);

// Trimmed text before / after the first ":"; without a colon Before is the whole trimmed text.
std::string TextBeforeColon(const std::string& Text);
std::string TextAfterColon(const std::string& Text);

// Decimal text of N with a "0" in front when shorter than two characters (7 -> "07", -5 -> "-5").
std::string TwoDigits(int32_t N);

// "H:MM:SS"-like clock text of a millisecond count, hours two digits at least and not capped;
// the seconds are rounded half to even (500 -> 00:00:00, 1500 -> 00:00:02).
// 4294967295 (all bits set) means unknown and gives "??:??:??".
std::string FormatMsAsClock(uint32_t Ms);

// Trimmed; line feeds deleted, carriage returns turned into blanks.
std::string SingleLine(const std::string& Text);

// Decimal text with "," after every group of three digits, "-" in front of a negative value
// (-1000 -> "-1,000"). Never raises: any failure gives "???".
std::string FormatThousands(int64_t Value);

// Size of a file in bytes. Raises EFOpenError when it could not be opened for reading (missing,
// no permission, a folder, a pipe or a device), without opening it.
int64_t GetFileSize64(const std::string& FileName);

// The whole content of a regular file; empty when it is missing or unreadable. Anything else
// (a pipe, a device) is not opened at all: a pipe would block until someone writes to it, and a
// device such as /dev/zero never ends.
std::string ReadRegularFile(const std::string& FileName);

// Length-prefixed strings on a QIODevice (the jobs file uses a QFile or a QBuffer): a signed
// 32-bit little-endian byte count, then the bytes without terminator ("abc" is stored as
// 03 00 00 00 61 62 63, the empty string as 00 00 00 00).
// ReadLStr raises EReadError on a short read or a negative length; the bytes are read in
// pieces, so a corrupt huge length in a short file fails without allocating that much memory.
// WriteLStr raises EWriteError on a short write or a string longer than 2^31 - 1 bytes.
void ReadLStr(QIODevice& Stream, std::string& S);
void WriteLStr(QIODevice& Stream, const std::string& S);

// The next line from Pos: ends at CR, LF, CR LF or LF LF (a second LF is eaten) or the end of
// the text; the line is trimmed; Pos moves past the line end (Length + 2 at the end of text).
void NextLine(const std::string& Text, int& Pos, std::string& Line);

// Value of the first "name=value" line whose trimmed name equals the trimmed Key ignoring ASCII
// case; the value is trimmed and may itself contain "="; empty when no line matches.
std::string GetValueOfKey(const std::string& Key, const std::string& Text);

// Whether the time of day of Time lies in the daily window [Start, Stop) (times of day only,
// compared to the millisecond). Start > Stop wraps past midnight; Start == Stop never matches.
bool TimeInWindow(double Time, double Start, double Stop);

// A plausible-looking random name such as "Kqwe.pdf" or "Abcde_xy07.mp3": 3-5 letters a-y (the
// first upper-cased), optionally "_" and 1-3 more letters, 0-2 digits 0-8, "." and one of
// mpeg pdf avi doc mpg xls wmv mp3 dat. The first form uses the process-wide generator; the
// second takes Random(n) -> 0..n-1 so that the sequence of draws can be replayed.
std::string RandomFileName();
std::string RandomFileName(const std::function<int(int)>& Random);

// Splits Text at the first occurrence of Sep (lower-cased for the search only when
// CaseSensitive is false). Found: Before/After are the parts around it, result true.
// Not found: Before = Text, After empty, result false. TrimParts trims both parts.
// Before/After may be the same objects as Text.
bool SplitAt(const std::string& Sep, const std::string& Text, std::string& Before, std::string& After,
             bool TrimParts = true, bool CaseSensitive = false);

// "proto://user:pass@host:port/path" into its parts, without validation. User and password are
// everything before the LAST "@" of the authority; Path keeps (or gets) its leading "/".
// "proxy.lan:8080" gives Host "proxy.lan", Port "8080", the rest empty.
void ParseUrl(const std::string& Url, std::string& Protocol, std::string& Host, std::string& Port,
              std::string& Path, std::string& User, std::string& Password);

// ParseUrl with the port as a decimal number: true when the port text is a valid integer, Host
// is not empty and 0 <= Port <= 65535. A port text that is no integer (or empty) gives false
// and leaves Port unchanged.
bool ParseUrlWithPort(const std::string& Url, std::string& Protocol, std::string& Host, int32_t& Port,
                      std::string& User, std::string& Password);

// ---- number formatting for the numbered messages ---------------------------------------------

// Value with "," thousands separators and "." before exactly Decimals decimals (the "%.Nn"
// form): FormatFloatThousands(1234567.891, 2) -> "1,234,567.89"; halves round away from zero.
// Not-a-number and infinities give "???".
std::string FormatFloatThousands(double Value, int Decimals);

// One argument of FormatText.
using TFormatArg = std::variant<int64_t, double, std::string>;

// Delphi-style Format for message templates (which a language file may replace, so it never
// raises): %s text, %d decimal, %u unsigned, %x hexadecimal, %f fixed ("%.1f"), %n fixed with
// thousands separators ("%.0n", default 2 decimals), %e scientific, %% a percent sign; optional
// "-" (left-justify), width and ".precision" between "%" and the letter, and an "index:" prefix.
// A missing argument gives an empty text; a number where text is expected is written in
// decimal; text where a number is expected is written as it is; an unknown conversion is
// copied unchanged.
std::string FormatText(const std::string& Fmt, std::initializer_list<TFormatArg> Args);

// ---- date-times (days since 30 December 1899, local time) -------------------------------------

double NowDateTime();
double QDateTimeToDateTime(const QDateTime& Value);
// Not-a-number, infinities and values outside the years 1..9999 give an invalid QDateTime.
QDateTime DateTimeToQDateTime(double Value);
// Fraction of the day (0 <= result < 1); the date part is ignored, as for negative values.
double TimeOfDay(double Value);
// Milliseconds since midnight of the time of day of Value, rounded to the nearest millisecond.
int32_t TimeOfDayMs(double Value);
// Fixed 24-hour "H:MM:SS" text of the time of day of Value ("21:30:00", "9:05:00"), rounded to
// the nearest second (23:59:59.6 gives "0:00:00").
std::string FormatTimeOfDay(double Value);
// Reads "H:MM", "H:MM:SS" or "H:MM:SS.zzz" (hours 0-23, one or two digits; minutes and seconds
// two digits) with an optional " AM"/" PM" suffix (hours 1-12 then). False for anything else.
bool TryParseTimeOfDay(const std::string& Text, double& Time);

} // namespace quillo
