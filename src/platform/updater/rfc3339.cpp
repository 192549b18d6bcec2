/*
 * Parses one RFC 3339 date-time in a single pass with a forward-only reader: date, 'T' separator,
 * time, optional fraction, then 'Z' or a numeric offset, with nothing after. Each field is
 * range-checked as soon as it is read, and the first failure returns an error quoting the whole
 * input.
 */
#include "platform/updater/rfc3339.h"

#include <string>

namespace tavrin::updater {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits.
  bool digits(std::size_t count, int& out) {
    // The position moves only on success, so a failed read leaves the reader where it was.
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool any_of(std::string_view set, char& out) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      out = text_[pos_++];
      return true;
    }
    return false;
  }
  bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Needs a month from 1 to 12 to index the table; the caller checks that range first.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<OffsetDateTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') || !r.digits(2, day))
    return make_error("premature end of input or invalid date in \"" + std::string(text) + "\"");
  // The month test comes first, so days_in_month only sees months 1 to 12; February 29 passes only
  // in leap years.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return make_error("date out of range in \"" + std::string(text) + "\"");
  if (!r.any_of("Tt", sep) || !r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second))
    return make_error("invalid time in \"" + std::string(text) + "\"");
  // A second of 60 is allowed for a leap second, on any date.
  if (hour > 23 || minute > 59 || second > 60) return make_error("time out of range in \"" + std::string(text) + "\"");

  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    if (!r.peek_digit()) return make_error("missing fraction digits in \"" + std::string(text) + "\"");
    // Each digit is worth a tenth of the one before: ".25" gives 2 x 100000000 + 5 x 10000000 =
    // 250000000 ns. After the ninth digit the scale reaches 0, so further digits are read but add
    // nothing.
    std::uint32_t scale = 100000000;
    int digit = 0;
    while (r.peek_digit()) {
      (void)r.digits(1, digit);
      nanos += static_cast<std::uint32_t>(digit) * scale;
      scale /= 10;
    }
  }

  int offset = 0;
  char sign = 0;
  if (r.any_of("Zz", sign)) {
    offset = 0;
  } else if (r.any_of("+-", sign)) {
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om) || oh > 23 || om > 59)
      return make_error("invalid UTC offset in \"" + std::string(text) + "\"");
    // Seconds east of UTC: "+05:30" gives 19800, "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  } else {
    return make_error("missing UTC offset in \"" + std::string(text) + "\"");
  }
  if (!r.done()) return make_error("trailing input in \"" + std::string(text) + "\"");

  OffsetDateTime t;
  t.year = year;
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  t.nanosecond = nanos;
  t.offset_seconds = offset;
  return t;
}

}  // namespace tavrin::updater
