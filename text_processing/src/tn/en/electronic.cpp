#include "tn/en/electronic.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::electronic {

namespace {

using WordSet = std::set<std::string, std::less<>>;

const WordSet& PROTOCOL_UPPER() {
  static const WordSet s = {"http", "https", "www", "ftp"};
  return s;
}
const WordSet& GTLD() {
  static const WordSet s = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
  return s;
}
const WordSet& CCTLD() {
  static const WordSet s = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                            "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                            "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
  return s;
}
const WordSet& BRAND() {
  static const WordSet s = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
  return s;
}
const WordSet& EXT_UPPER() {
  static const WordSet s = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
  return s;
}
const WordSet& WORDS() {
  static const WordSet s = {"drive", "sim", "early",      "access",   "program", "rtx", "developer", "basepod",
                            "cuda",  "cv",  "enterprise", "services", "nvidia",  "dgx", "pro",       "help"};
  return s;
}

bool contains(const WordSet& set, std::string_view w) { return set.find(w) != set.end(); }

std::string_view sign_word(char c) {
  switch (c) {
    case '&':
      return "ampersand";
    case '+':
      return "plus";
    case '-':
      return "dash";
    case '_':
      return "underscore";
    case '~':
      return "tilde";
    default:
      return {};
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Longest-prefix split of a run into dictionary words; nothing when some rest has no prefix.
std::optional<std::vector<std::string>> split_words(std::string_view run) {
  constexpr std::size_t kLongestWord = 10;  // "enterprise"
  std::vector<std::string> pieces;
  while (!run.empty()) {
    std::size_t len = std::min(run.size(), kLongestWord);
    while (len > 0 && !contains(WORDS(), run.substr(0, len))) --len;
    if (len == 0) return std::nullopt;
    pieces.emplace_back(run.substr(0, len));
    run.remove_prefix(len);
  }
  return pieces;
}

}  // namespace

std::string_view digit_word(char c) { return en::digit_word(c); }

std::string case_word(std::string_view run, bool address, bool last_label) {
  std::string w = lower_ascii(run);
  if (address && !last_label) {
    auto pieces = split_words(w);
    if (pieces && pieces->size() >= 2) {
      for (auto& p : *pieces) {
        if (contains(BRAND(), p)) p = upper_ascii(p);
      }
      return join(*pieces, " ");
    }
  }
  if (w == "jpg") return "jpeg";
  if (contains(PROTOCOL_UPPER(), w)) return upper_ascii(w);
  if (address && contains(BRAND(), w)) return upper_ascii(w);
  if (contains(CCTLD(), w)) return (address || last_label) ? upper_ascii(w) : w;
  if (last_label) return (!contains(GTLD(), w) && address) ? upper_ascii(w) : w;
  return w;
}

std::string render_label(std::string_view label, bool address, bool last_label) {
  if (label.empty()) return {};
  if (all_letters(label)) return case_word(label, address, last_label);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < label.size()) {
    char character = label[i];
    if (is_letter(character)) {
      std::size_t j = i;
      while (j < label.size() && is_letter(label[j])) ++j;
      pieces.push_back(case_word(label.substr(i, j - i), address, false));
      i = j;
      continue;
    }
    if (is_digit(character)) {
      pieces.emplace_back(digit_word(character));
    } else if (auto sign = sign_word(character); !sign.empty()) {
      pieces.emplace_back(sign);
    }
    ++i;
  }
  return join(pieces, " ");
}

std::string render_remainder(std::string_view text, bool address) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) tokens.push_back(render_label(text.substr(start, end - start), address, false));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view sep;
    switch (text[i]) {
      case '.':
        sep = "dot";
        break;
      case '/':
        sep = "slash";
        break;
      case ':':
        sep = "colon";
        break;
      default:
        continue;
    }
    flush(i);
    tokens.emplace_back(sep);
    start = i + 1;
  }
  flush(text.size());
  if (tokens.size() >= 2 && tokens[tokens.size() - 2] == "dot" && contains(EXT_UPPER(), lower_ascii(tokens.back()))) {
    tokens.back() = upper_ascii(tokens.back());
  }
  return join(tokens, " ");
}

std::string render_domain_path(std::string_view text, bool address) {
  std::size_t slash = text.find('/');
  std::string_view host = text.substr(0, slash);
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    bool last = dot == std::string_view::npos;
    std::string_view label = host.substr(start, last ? std::string_view::npos : dot - start);
    labels.push_back(render_label(label, address, last));
    if (last) break;
    start = dot + 1;
  }
  std::string out = join(labels, " dot ");
  if (slash != std::string_view::npos) out += " slash " + render_remainder(text.substr(slash + 1), address);
  return out;
}

bool is_bare_domain(std::string_view text) {
  std::string_view host = text.substr(0, text.find('/'));
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (auto l : labels) {
    if (l.empty()) return false;
  }
  std::string_view last = labels.back();
  if (last.size() < 2 || last.size() > 4 || !all_letters(last)) return false;
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    for (char c : labels[i]) {
      if (is_letter(c)) return true;
    }
  }
  return false;
}

std::optional<std::string> parse_email(std::string_view text) {
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
  if (text.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  std::vector<std::string> local;
  std::string_view user = text.substr(0, at);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = user.find('.', start);
    local.push_back(render_label(
        user.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start), true, false));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return join(local, " dot ") + " at " + render_domain_path(text.substr(at + 1), true);
}

std::optional<std::string> parse_slash_words(std::string_view s) {
  if (s.find('/') == std::string_view::npos) return std::nullopt;
  // Letters, slashes and the blanks around them are all such words hold; most spans hold more.
  for (char c : s) {
    if (!is_letter(c) && c != '/' && c != ' ' && !(c >= '\t' && c <= '\r') && static_cast<unsigned char>(c) < 0x80) {
      return std::nullopt;
    }
  }
  if (s.find('/') == std::string_view::npos || s.find('.') != std::string_view::npos ||
      s.find('@') != std::string_view::npos || text::eq_ignore_ascii_case(s, "and/or")) {
    return std::nullopt;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = s.find('/', start);
    std::string_view piece =
        text::trim(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!all_letters(piece)) return std::nullopt;
    pieces.push_back(lower_ascii(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  return join(pieces, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  std::vector<std::string> groups;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view piece = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.size() > 3 || !all_digits(piece) || groups.size() == 4) return std::nullopt;
    groups.push_back(spell_digits(piece));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (groups.size() != 4) return std::nullopt;
  return join(groups, " dot ");
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.empty()) return std::nullopt;
  auto alnum = [](char c) { return is_letter(c) || is_digit(c); };
  if (!alnum(s.front()) || !(alnum(s.back()) || s.back() == '/')) return std::nullopt;

  if (auto out = parse_slash_words(s)) return out;
  if (text::has_white_space(s)) return std::nullopt;
  if (auto out = parse_ipv4(s)) return out;
  if (s.find('@') != std::string_view::npos) return parse_email(s);

  std::string lower = lower_ascii(s);
  struct Scheme {
    std::string_view name, head;
  };
  static constexpr Scheme kSchemes[] = {{"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}};
  for (const auto& sc : kSchemes) {
    if (lower.size() > sc.name.size() && lower.starts_with(sc.name) && lower[sc.name.size()] == ':') {
      return std::string(sc.head) + " " + render_remainder(s.substr(sc.name.size()), true);
    }
  }
  if (lower.starts_with("www.")) return render_remainder(s, true);
  if (is_bare_domain(s)) return render_domain_path(s, false);
  return std::nullopt;
}

}  // namespace text_processing::tn::en::electronic
