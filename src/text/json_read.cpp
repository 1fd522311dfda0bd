#include "text/json_read.hpp"

#include <iterator>

#include "text/ascii.hpp"

namespace kavelin {
namespace {

// Walks the text for the parser and counts how far it has read, so that the exact text of a
// member can be cut out of the body.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    if (at > *furthest) *furthest = at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return at == o.at; }
  bool operator!=(const CountingIterator& o) const { return at != o.at; }
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The parser reads one byte past a number, so its end is found by the number grammar.
std::size_t numberEnd(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '-') ++at;
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && isDigit(text[at])) ++at;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    while (at < text.size() && isDigit(text[at])) ++at;
  }
  return at;
}

int fieldFor(std::string_view key, const std::vector<BodyField>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equalsFold(fields[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

// Deeper values than this are not built in memory: tearing down a deep tree recurses.
constexpr std::size_t kMaxTreeDepth = 64;

// Records the top-level value: its kind, and for an object each member's text span and, where
// a field wants it, its value.
class TopLevel : public nlohmann::json_sax<Json> {
 public:
  struct Member {
    std::string key;
    int field = -1;
    std::size_t start = 0;
    std::size_t end = 0;
    Json value;
    bool tooDeep = false;
  };

  TopLevel(std::string_view text, const char** furthest, const std::vector<BodyField>& fields)
      : text_(text), furthest_(furthest), fields_(fields) {}

  bool null() override { return scalar(Json(nullptr), false); }
  bool boolean(bool v) override { return scalar(Json(v), false); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v), true); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v), true); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v), true); }
  bool string(string_t& v) override { return scalar(Json(v), false); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      Member m;
      m.key = k;
      m.field = fieldFor(k, fields_);
      std::size_t at = skipSpace(text_, offset());
      if (at < text_.size() && text_[at] == ':') ++at;
      m.start = skipSpace(text_, at);
      members_.push_back(std::move(m));
    } else if (building()) {
      pendingKey_ = k;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  char topKind = 0;  // 'o' object, 'n' null, 'x' anything else
  std::vector<Member> members_;

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }

  // Whether the current member's value is wanted as a tree (raw fields want only the text).
  bool building() const {
    if (members_.empty() || depth_ < 1) return false;
    const Member& m = members_.back();
    if (m.field < 0 || m.tooDeep) return false;
    return !std::holds_alternative<RawJson*>(fields_[static_cast<std::size_t>(m.field)].target);
  }

  void place(Json v) {
    Json* parent = stack_.back();
    if (parent->is_object()) {
      (*parent)[pendingKey_] = std::move(v);
    } else {
      parent->push_back(std::move(v));
    }
  }

  bool scalar(Json v, bool isNumber) {
    if (depth_ == 0) {
      topKind = v.is_null() ? 'n' : 'x';
      return true;
    }
    if (depth_ == 1) {
      Member& m = members_.back();
      std::size_t at = offset();
      m.end = isNumber ? numberEnd(text_, m.start) : at;
      if (building()) m.value = std::move(v);
      return true;
    }
    if (building() && !stack_.empty()) place(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (depth_ == 0) {
      topKind = container.is_object() ? 'o' : 'x';
      // Only a record (or null) can be decoded: stop reading anything else at once.
      if (topKind != 'o') return false;
    } else if (building()) {
      Member& m = members_.back();
      if (depth_ >= kMaxTreeDepth) {
        m.tooDeep = true;
        stack_.clear();
      } else if (depth_ == 1) {
        m.value = std::move(container);
        stack_.push_back(&m.value);
      } else {
        place(std::move(container));
        Json* parent = stack_.back();
        stack_.push_back(parent->is_object() ? &(*parent)[pendingKey_] : &parent->back());
      }
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (!stack_.empty() && depth_ >= 1) stack_.pop_back();
    if (depth_ == 1) members_.back().end = offset();
    return true;
  }

  std::string_view text_;
  const char** furthest_;
  const std::vector<BodyField>& fields_;
  std::size_t depth_ = 0;
  std::vector<Json*> stack_;
  std::string pendingKey_;
};

std::size_t valueStart(std::string_view text) {
  std::size_t at = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;  // the parser skips a byte-order mark too
  return skipSpace(text, at);
}

bool assign(const BodyField& field, const TopLevel::Member& m, std::string_view text) {
  return std::visit(
      [&](auto* out) -> bool {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, RawJson>) {
          out->text = std::string(text.substr(m.start, m.end - m.start));
          out->present = true;
          return true;
        } else {
          if (m.tooDeep) return false;
          const Json& v = m.value;
          if (v.is_null()) return true;  // null leaves a field as it was
          if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return false;
            *out = v.get<std::string>();
          } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) return false;
            *out = v.get<bool>();
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (v.is_number_unsigned() &&
                v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
              return false;
            }
            if (!v.is_number_integer()) return false;
            *out = v.get<std::int64_t>();
          } else if constexpr (std::is_same_v<T, double>) {
            if (!v.is_number()) return false;
            *out = v.get<double>();
          } else {
            *out = v;
          }
          return true;
        }
      },
      field.target);
}

}  // namespace

bool decodeJson(std::string_view text, const std::vector<BodyField>& fields) {
  std::size_t start = valueStart(text);
  if (start >= text.size()) return false;
  std::string_view rest = text.substr(start);
  const char* furthest = text.data() + start;
  CountingIterator first{rest.data(), &furthest};
  CountingIterator last{rest.data() + rest.size(), &furthest};
  TopLevel top(text, &furthest, fields);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &top, Json::input_format_t::json, false);
  } catch (const std::exception&) {
    return false;
  }
  if (top.topKind == 'n') return true;
  if (!ok) return false;
  if (top.topKind != 'o') return false;
  for (const auto& m : top.members_) {
    if (m.field < 0) continue;
    if (!assign(fields[static_cast<std::size_t>(m.field)], m, text)) return false;
  }
  return true;
}

std::optional<std::string_view> firstJsonValue(std::string_view text) {
  std::size_t start = valueStart(text);
  if (start >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(start);
  const char* furthest = text.data() + start;
  CountingIterator first{rest.data(), &furthest};
  CountingIterator last{rest.data() + rest.size(), &furthest};
  nlohmann::detail::json_sax_acceptor<Json> acceptor;
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &acceptor, Json::input_format_t::json, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  std::size_t end = static_cast<std::size_t>(furthest - text.data());
  char c = text[start];
  if (c == '-' || isDigit(c)) end = numberEnd(text, start);
  return text.substr(start, end - start);
}

}  // namespace kavelin
