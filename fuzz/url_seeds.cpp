// Writes the URL cases of the URL Standard's urltestdata.json as seed files for the url
// harness: "{input}" for a case without a base, "{input}\n{base}" for one with a base.
//   url_seeds <urltestdata.json> <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/json/value.hpp"

namespace json = platform::json;

namespace {

int hex_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  return std::stoi(text.substr(at + 2, 4), nullptr, 16);
}

// The test data is JavaScript text: a lone surrogate escape stands for what a browser
// turns into U+FFFD before it parses, and the JSON reader refuses it.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = hex_unit(text, i);
    const int next = hex_unit(text, i + 6);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: url_seeds <urltestdata.json> <folder>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text =
      replace_lone_surrogates(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  const auto cases = json::parse_document(text, json::Input::Bytes);
  if (!cases || !cases->is_array()) {
    std::fprintf(stderr, "%s: not a list of cases: %s\n", argv[1], cases ? "" : cases.error().text().c_str());
    return 1;
  }
  std::filesystem::create_directories(argv[2]);
  std::size_t written = 0;
  for (const json::Value& item : cases->as_array()) {
    if (!item.is_object()) continue;  // the plain strings are comments
    const json::Value* input = item.find("input");
    if (input == nullptr || !input->is_string()) continue;
    std::string seed = input->as_string();
    const json::Value* base = item.find("base");
    if (base != nullptr && base->is_string()) seed += "\n" + base->as_string();
    std::ofstream out(std::filesystem::path(argv[2]) / ("case-" + std::to_string(written++)), std::ios::binary);
    out << seed;
  }
  return written > 0 ? 0 : 1;
}
