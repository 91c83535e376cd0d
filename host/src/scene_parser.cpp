// Scene files: tokens, blocks and parameter values checked against the node entries.
// A file is read and checked completely before any node is created.
#include "render_internal.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

// The kind keeps a quoted string apart from a bare word with the same text: numbers, booleans and
// links must be bare. text holds the string without its quotes and escapes.
struct Token {
    enum Kind { Word, String, Open, Close } kind;
    std::string text;
    int line;
};

// The parsing functions fill this in and return false at the first problem, so one load reports
// one error.
struct ParseError {
    int line;
    std::string text;
};

// Whether text[i] ends a line: a line feed, or a carriage return not followed by one (files
// with CR-only line endings).
bool line_end(const std::string& text, size_t i) {
    // In a CR LF pair the carriage return is not a line end and the line feed is, so the pair
    // counts once.
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
}

// Splits the text into words, strings and braces. Braces, quotes and # end a word without a space
// before them, so a{b} gives four tokens. On failure the tokens read so far stay in the list.
bool tokenize(const std::string& text, std::vector<Token>& tokens, ParseError& error) {
    int line = 1;
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte-order mark
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\0') {
            error = {line, "a NUL byte: this is not a scene text file"};
            return false;
        }
        // Must come before the whitespace test, which also matches line feeds and carriage returns
        // and would skip them uncounted. A comment stops in front of its line end, so that it is
        // counted here as well.
        if (line_end(text, i)) {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && !line_end(text, i)) ++i;
        } else if (c == '{' || c == '}') {
            tokens.push_back({c == '{' ? Token::Open : Token::Close, std::string(1, c), line});
            ++i;
        } else if (c == '"') {
            // A string may run over several lines; its token carries the line where it opens.
            const int start_line = line;
            std::string value;
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                if (text[i] == '\0') {
                    error = {line, "a NUL byte in a string"};
                    return false;
                }
                if (line_end(text, i)) ++line;
                value += text[i++];
            }
            // Reported at the opening quote, since the end of the file says little about where the
            // closing one was left out.
            if (i >= text.size()) {
                error = {start_line, "unterminated string"};
                return false;
            }
            ++i;
            tokens.push_back({Token::String, value, start_line});
        } else {
            // The branches above have taken the characters that end a word, so at least one
            // character is used here and the loop moves on.
            const size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '{' &&
                   text[i] != '}' && text[i] != '"' && text[i] != '#')
                ++i;
            tokens.push_back({Token::Word, text.substr(start, i - start), line});
        }
    }
    return true;
}

// Takes the whole string or fails: "12abc" is refused because the conversion stops at the a. The
// caller checks the range of its own type, and must not use out after a failure.
bool parse_int(const std::string& s, long long& out) {
    // strtoll would stop at once on an empty string, which the end test below would take for a
    // complete 0.
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success.
    errno = 0;
    out = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}
// A finite decimal number: no "nan", "inf" or value beyond the float range.
bool parse_float(const std::string& s, float& out) {
    if (s.empty()) return false;
    // strtof also reads hexadecimal numbers and words such as "inf"; this filter stops them first.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtof(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(out)) return false;
    // ERANGE is reported for values too small as well. "1e-50" is accepted as a value at or near
    // zero, while "1e50" has become infinite and failed the line above.
    return !(errno == ERANGE && std::fabs(out) > 1.0f);
}

// A word that can name a node rather than be a mistyped number.
bool node_name_like(const std::string& s) {
    std::string lower = s;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // These start with a letter and would pass for node names. Refusing them lets "nan" on a float
    // be reported as a wrong value instead of a missing node.
    if (lower == "nan" || lower == "inf" || lower == "infinity") return false;
    return !s.empty() && (std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_');
}

// Tokens one value of a type takes.
size_t tokens_per_value(uint8_t type) {
    // These counts must match what read_scalar takes for a type, because read_array uses them to
    // judge whether the file can fill an array.
    switch (type) {
        case AI_TYPE_VECTOR2: return 2;
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR: return 3;
        case AI_TYPE_RGBA: return 4;
        case AI_TYPE_MATRIX: return 16;
        default: return 1;
    }
}
// Just these lower-case spellings count. out stays as it was on failure.
bool parse_bool(const std::string& s, bool& out) {
    if (s == "true" || s == "on" || s == "1") return out = true, true;
    if (s == "false" || s == "off" || s == "0") return out = false, true;
    return false;
}

// Names are case-sensitive. An unknown one gives AI_TYPE_NONE, which tells read_array that the
// tokens are not an array header.
uint8_t type_from_name(const std::string& s) {
    static const std::unordered_map<std::string, uint8_t> names = {
        {"BYTE", AI_TYPE_BYTE},     {"INT", AI_TYPE_INT},         {"UINT", AI_TYPE_UINT},
        {"BOOL", AI_TYPE_BOOLEAN},  {"BOOLEAN", AI_TYPE_BOOLEAN}, {"FLOAT", AI_TYPE_FLOAT},
        {"RGB", AI_TYPE_RGB},       {"RGBA", AI_TYPE_RGBA},       {"VECTOR", AI_TYPE_VECTOR},
        {"POINT", AI_TYPE_VECTOR},  {"VECTOR2", AI_TYPE_VECTOR2}, {"POINT2", AI_TYPE_VECTOR2},
        {"STRING", AI_TYPE_STRING}, {"NODE", AI_TYPE_NODE},       {"MATRIX", AI_TYPE_MATRIX},
    };
    auto it = names.find(s);
    return it == names.end() ? AI_TYPE_NONE : it->second;
}
bool integer_type(uint8_t t) { return t == AI_TYPE_BYTE || t == AI_TYPE_INT || t == AI_TYPE_UINT; }

// One parameter value as read, before the nodes exist.
struct Pending {
    int param = -1;  // index in the entry
    int line = 0;
    AtParamValue value;
    // apply_value hands it to the node and clears the pointer. If a load fails, ~Document destroys
    // it; AiHostSetParameterText has to do that itself.
    AtArray* array = nullptr;  // owned until applied
    // When this is set, value is not used.
    std::string link;          // the node whose output feeds the parameter
    std::string node_ref;      // NODE parameter
    // Pairs of element index and node name; apply_value fills in the pointers.
    std::vector<std::pair<uint32_t, std::string>> array_refs;  // NODE array elements
};

// One node as written in the file. The values keep the file's order, so when a parameter is given
// twice the later one wins in apply_value.
struct Block {
    const AtNodeEntry* entry = nullptr;
    bool is_options = false;
    std::string name;
    int line = 0;
    std::vector<Pending> values;
};

// A cursor over a token list it does not own, so the list must outlive it and stay unchanged. peek
// and take do not check the end; callers ask at_end or has first.
class Reader {
public:
    Reader(const std::vector<Token>& tokens) : tokens_(tokens) {}

    bool at_end() const { return pos_ >= tokens_.size(); }
    const Token& peek(size_t ahead = 0) const { return tokens_[pos_ + ahead]; }
    bool has(size_t count) const { return pos_ + count <= tokens_.size(); }
    size_t remaining() const { return tokens_.size() - pos_; }
    const Token& take() { return tokens_[pos_++]; }
    int last_line() const { return tokens_.empty() ? 1 : tokens_[std::min(pos_, tokens_.size()) - 1].line; }

    // A value token: a word or a quoted string, not a brace.
    bool value(const std::string& what, const Token*& out, ParseError& error) {
        // The end is tested first because peek would read past the list. A brace is left in place,
        // and the error points to its line, or to the last token's line at the end of the input.
        if (at_end() || peek().kind == Token::Open || peek().kind == Token::Close) {
            error = {at_end() ? last_line() : peek().line, "missing value for " + what};
            return false;
        }
        out = &take();
        return true;
    }

private:
    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
};

bool linkable(uint8_t type);

std::string wrong(const Token& t, const std::string& what, uint8_t type) {
    // A word that looks like a node name was probably meant as a link, so the message adds that
    // this type takes none.
    const bool link_like = t.kind == Token::Word && node_name_like(t.text) && !linkable(type);
    return "wrong value \"" + t.text + "\" for " + what + " (expects " + AiParamGetTypeName(type) +
           (link_like ? "; it takes no link)" : ")");
}

// Reads one value of a scalar type into v; node names go to node_ref.
bool read_scalar(Reader& r, uint8_t type, const char** enum_texts, const std::string& what, AtParamValue& v,
                 std::string* node_ref, ParseError& error) {
    const Token* t = nullptr;
    // Reads n bare numbers into consecutive floats. A failure partway leaves the first ones
    // written, so v must be dropped then.
    auto floats = [&](int n, float* out) {
        for (int i = 0; i < n; ++i) {
            if (!r.value(what, t, error)) return false;
            if (t->kind != Token::Word || !parse_float(t->text, out[i])) {
                error = {t->line, wrong(*t, what, type)};
                return false;
            }
        }
        return true;
    };
    switch (type) {
        case AI_TYPE_BYTE:
        case AI_TYPE_INT:
        case AI_TYPE_UINT: {
            if (!r.value(what, t, error)) return false;
            long long n = 0;
            // A quoted number is refused. For a BYTE 255 passes and 256 does not; UINT takes up to
            // 4294967295, which long long holds without loss.
            const bool ok = t->kind == Token::Word && parse_int(t->text, n) &&
                            (type == AI_TYPE_INT ? (n >= INT_MIN && n <= INT_MAX)
                                                 : (n >= 0 && n <= (type == AI_TYPE_BYTE ? 255 : UINT32_MAX)));
            if (!ok) {
                error = {t->line, wrong(*t, what, type)};
                return false;
            }
            if (type == AI_TYPE_INT) v.i = static_cast<int>(n);
            else v.u = static_cast<unsigned>(n);
            return true;
        }
        case AI_TYPE_BOOLEAN:
            if (!r.value(what, t, error)) return false;
            if (t->kind != Token::Word || !parse_bool(t->text, v.b)) {
                error = {t->line, wrong(*t, what, type)};
                return false;
            }
            return true;
        case AI_TYPE_FLOAT: return floats(1, &v.f);
        // Vectors and colours alike are written component by component, starting at rgba.r.
        case AI_TYPE_VECTOR2: return floats(2, &v.rgba.r);
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR: return floats(3, &v.rgba.r);
        case AI_TYPE_RGBA: return floats(4, &v.rgba.r);
        // Sixteen numbers, row by row.
        case AI_TYPE_MATRIX: return floats(16, &v.m.data[0][0]);
        case AI_TYPE_STRING:
            // Takes a quoted string or a single bare word.
            if (!r.value(what, t, error)) return false;
            v.s = AtString(t->text.c_str());
            return true;
        case AI_TYPE_ENUM: {
            if (!r.value(what, t, error)) return false;
            long long n = 0;
            int count = 0;
            while (enum_texts && enum_texts[count]) ++count;
            // Names are tried before positions. With three choices, a bare 2 picks the third and 3
            // is refused. Without a list of names count stays 0 and nothing matches.
            for (int i = 0; i < count; ++i) {
                if (t->text == enum_texts[i]) return v.i = i, true;
            }
            if (t->kind == Token::Word && parse_int(t->text, n) && n >= 0 && n < count) return v.i = static_cast<int>(n), true;
            error = {t->line, "wrong value \"" + t->text + "\" for " + what + " (not one of its choices)"};
            return false;
        }
        // Just the name is kept, since the node may stand further down in the file and does not
        // exist yet.
        case AI_TYPE_NODE:
            if (!r.value(what, t, error)) return false;
            *node_ref = t->text;
            return true;
        default:
            error = {r.last_line(), what + " cannot be set from a scene"};
            return false;
    }
}

bool linkable(uint8_t type) {
    return type == AI_TYPE_FLOAT || type == AI_TYPE_RGB || type == AI_TYPE_RGBA || type == AI_TYPE_VECTOR ||
           type == AI_TYPE_VECTOR2;
}

// Accepts two forms: a header with element count, key count and type name followed by the values,
// as in 2 1 FLOAT 0.5 1, or one bare value, which becomes an array of one element and one key.
bool read_array(Reader& r, const AtParamEntry& p, const std::string& what, Pending& out, ParseError& error) {
    long long count = 1, keys = 1;
    uint8_t type = p.subtype;
    // has(3) comes first so that the peeks stay inside the list. All three words must fit, or the
    // tokens are read as a plain value.
    const bool full = r.has(3) && r.peek(0).kind == Token::Word && r.peek(1).kind == Token::Word &&
                      r.peek(2).kind == Token::Word && type_from_name(r.peek(2).text) != AI_TYPE_NONE &&
                      parse_int(r.peek(0).text, count) && parse_int(r.peek(1).text, keys);
    if (full) {
        r.take();
        r.take();
        const Token& type_token = r.take();
        type = type_from_name(type_token.text);
        // The integer types may stand in for one another in a header. The values are still read as
        // the parameter's own subtype, so a negative number under INT is refused for a UINT array.
        const bool compatible = type == p.subtype || (integer_type(type) && integer_type(p.subtype));
        if (!compatible) {
            error = {type_token.line, what + " is an array of " + AiParamGetTypeName(p.subtype) + ", not " +
                                          type_token.text};
            return false;
        }
        type = p.subtype;
        // The key count is passed on as a uint8_t, hence the limit of 255.
        if (count < 0 || keys < 1 || keys > 255 || count * keys > 100000000) {
            error = {type_token.line, "wrong element or key count for " + what};
            return false;
        }
        // Never more elements than the rest of the file can fill.
        if (static_cast<unsigned long long>(count * keys) * tokens_per_value(type) > r.remaining()) {
            error = {type_token.line, "array count " + std::to_string(count) + " x " + std::to_string(keys) + " for " +
                                          what + " is larger than the values that follow"};
            return false;
        }
    } else {
        // parse_int may have changed count before keys failed, so both are set back.
        count = 1;
        keys = 1;
    }
    // Stored in out at once, so that whoever owns out can destroy it if a value below turns out
    // wrong.
    out.array = AiArrayAllocate(static_cast<uint32_t>(count), static_cast<uint8_t>(keys), type);
    for (uint32_t i = 0; i < out.array->values.size(); ++i) {
        std::string ref;
        if (!read_scalar(r, type, nullptr, what, out.array->values[i], &ref, error)) return false;
        // The index is kept with the name because the pointer can be filled in only once the nodes
        // exist.
        if (type == AI_TYPE_NODE) out.array_refs.emplace_back(i, ref);
    }
    return true;
}

// Reads the value of parameter p (the name token already taken).
bool read_value(Reader& r, const AtParamEntry& p, const std::string& what, Pending& out, ParseError& error) {
    // Arrays go first: their elements take no links.
    if (p.type == AI_TYPE_ARRAY) return read_array(r, p, what, out, error);
    // For a linkable type, a bare word that is no number but looks like a name is a link. On an
    // RGB parameter noise1 is a link, while 0.5 0.5 0.5 and a mistyped 0.5x go on to read_scalar,
    // which accepts the first and reports the second.
    if (linkable(p.type) && !r.at_end() && r.peek().kind == Token::Word) {
        float unused = 0;
        if (!parse_float(r.peek().text, unused) && node_name_like(r.peek().text)) {
            out.link = r.take().text;
            return true;
        }
    }
    return read_scalar(r, p.type, p.enum_texts, what, out.value, &out.node_ref, error);
}

// Options whose values size the render: each has a range of sane values.
struct OptionLimit {
    const char* name;
    int low, high;
};
// Both ends of a range are allowed.
constexpr OptionLimit option_limits[] = {
    {"xres", 1, 32768}, {"yres", 1, 32768}, {"AA_samples", 1, 64}, {"bucket_size", 1, 4096}, {"threads", -1024, 1024},
};

bool within_limits(const AtNodeEntry* entry, const AtParamEntry& p, const Pending& v, std::string& why) {
    // Other node types and parameters that are not INT pass without a check.
    if (entry->type != AI_NODE_OPTIONS || p.type != AI_TYPE_INT || !v.link.empty()) return true;
    for (const OptionLimit& limit : option_limits) {
        if (p.name != limit.name) continue;
        if (v.value.i >= limit.low && v.value.i <= limit.high) return true;
        // An xres of 0 gives "xres 0 is outside 1 to 32768".
        why = std::string(limit.name) + " " + std::to_string(v.value.i) + " is outside " + std::to_string(limit.low) +
              " to " + std::to_string(limit.high);
        return false;
    }
    return true;
}

// Owns the arrays of its pending values until apply_value clears their pointers, so the destructor
// frees just those that no node has taken.
struct Document {
    std::vector<Block> blocks;
    ~Document() {
        for (Block& b : blocks)
            for (Pending& v : b.values) AiArrayDestroy(v.array);
    }
};

// Reads blocks of the form type { name value ... }. It looks up node types and parameters but
// leaves the universe unchanged; whether the named nodes exist is left to check_references.
bool parse_document(const std::vector<Token>& tokens, Document& doc, ParseError& error) {
    Reader r(tokens);
    while (!r.at_end()) {
        const Token& type = r.take();
        if (type.kind != Token::Word) {
            error = {type.line, "expected a node type, found \"" + type.text + "\""};
            return false;
        }
        // Added before its contents are read, so that doc already owns the arrays of a block that
        // fails halfway. The reference below stays valid because the list does not grow again
        // until the next block.
        doc.blocks.emplace_back();
        Block& block = doc.blocks.back();
        block.line = type.line;
        // An options block sets values on the universe's existing options node instead of making a
        // new one.
        block.is_options = type.text == "options";
        block.entry = AiNodeEntryLookUp(AtString(type.text.c_str()));
        if (!block.entry) {
            error = {type.line, "unknown node type \"" + type.text + "\""};
            return false;
        }
        if (r.at_end() || r.peek().kind != Token::Open) {
            error = {r.at_end() ? type.line : r.peek().line, "expected '{' after " + type.text};
            return false;
        }
        r.take();
        while (true) {
            if (r.at_end()) {
                error = {type.line, "block " + type.text + " is not closed with '}'"};
                return false;
            }
            const Token& name = r.take();
            if (name.kind == Token::Close) break;
            if (name.kind != Token::Word) {
                error = {name.line, "expected a parameter name, found \"" + name.text + "\""};
                return false;
            }
            // Handled ahead of the parameter lookup, so it sets the node's name whatever the entry
            // declares. If it is given more than once, the last one counts.
            if (name.text == "name") {
                const Token* value = nullptr;
                if (!r.value("name", value, error)) return false;
                block.name = value->text;
                continue;
            }
            const int index = block.entry->param_index(AtString(name.text.c_str()));
            if (index < 0) {
                error = {name.line, "node type " + type.text + " has no parameter \"" + name.text + "\""};
                return false;
            }
            // In the list before read_value runs, so that an array it allocates and then fails to
            // fill is freed with the document.
            block.values.emplace_back();
            Pending& pending = block.values.back();
            pending.param = index;
            pending.line = name.line;
            if (!read_value(r, block.entry->params[static_cast<size_t>(index)], "parameter " + name.text, pending,
                            error))
                return false;
            std::string why;
            // Checked while the parameter's line is at hand and before any node is made.
            if (!within_limits(block.entry, block.entry->params[static_cast<size_t>(index)], pending, why)) {
                error = {name.line, why};
                return false;
            }
        }
    }
    return true;
}

// Finds the kind of a node by name among both the nodes a document will create and those already
// in the universe. This lets a value refer to a block further down. The document's names are
// copied, so doc is not needed after construction.
class Resolver {
public:
    Resolver(AtUniverse* u, const Document& doc) : u_(u) {
        // Options blocks are left out because load_text makes no node from them, and their name is
        // not used. Unnamed blocks cannot be referred to.
        for (const Block& b : doc.blocks)
            if (!b.is_options && !b.name.empty()) local_[b.name] = b.entry->type;
    }
    bool known(const std::string& name) const { return kind(name) != AI_NODE_UNDEFINED; }
    // The node kind of a name, from this document or the universe.
    int kind(const std::string& name) const {
        auto it = local_.find(name);
        if (it != local_.end()) return it->second;
        const AtNode* n = AiNodeLookUpByName(u_, AtString(name.c_str()));
        return n ? n->entry->type : AI_NODE_UNDEFINED;
    }

private:
    AtUniverse* u_;
    std::unordered_map<std::string, int> local_;
};

// The node kind a parameter accepts: links feed shader outputs; a few node parameters
// name one kind; any kind is accepted elsewhere.
int accepted_kind(const AtParamEntry& p, bool link) {
    // The kinds are bits, tested with & by the caller. Links are settled before the names, so a
    // linked parameter called "input" still wants a shader and not a driver.
    if (link) return AI_NODE_SHADER;
    if (p.name == "camera") return AI_NODE_CAMERA;
    if (p.name == "shader" || p.name == "aov_shaders") return AI_NODE_SHADER;
    if (p.name == "filter") return AI_NODE_FILTER;
    if (p.name == "input") return AI_NODE_DRIVER;
    return AI_NODE_ALL;
}

const char* kind_name(int kind) {
    switch (kind) {
        case AI_NODE_CAMERA: return "camera";
        case AI_NODE_SHADER: return "shader";
        case AI_NODE_FILTER: return "filter";
        case AI_NODE_DRIVER: return "driver or imager";
        default: return "node";
    }
}

// Every name a value refers to exists and is of a kind the parameter takes.
bool check_value_references(const Resolver& names, const AtParamEntry& p, const Pending& v, ParseError& error) {
    // The flag marks a link, which has its own accepted kind and error wording.
    std::vector<std::pair<std::string, bool>> refs;
    if (!v.link.empty()) refs.emplace_back(v.link, true);
    if (!v.node_ref.empty()) refs.emplace_back(v.node_ref, false);
    for (const auto& ref : v.array_refs) refs.emplace_back(ref.second, false);
    for (const auto& ref : refs) {
        const int kind = names.kind(ref.first);
        if (kind == AI_NODE_UNDEFINED) {
            // A word in a value's place is either a link to a node or a value mistyped.
            error = {v.line, "no node named \"" + ref.first + "\"" +
                                 (ref.second ? std::string(", nor is it a ") + AiParamGetTypeName(p.type) +
                                                   " value for parameter " + p.name.c_str()
                                             : std::string())};
            return false;
        }
        const int accepted = accepted_kind(p, ref.second);
        // AI_NODE_ALL shares a bit with the kinds it stands for, so such parameters pass here.
        if (!(kind & accepted)) {
            error = {v.line, std::string(ref.second ? "cannot link " : "") + "parameter " + p.name.c_str() +
                                 " to node \"" + ref.first + "\": it takes a " + kind_name(accepted)};
            return false;
        }
    }
    return true;
}

// The last step that can reject a document. Nothing has been created yet, so a failure leaves the
// universe as it was.
bool check_references(AtUniverse* u, const Document& doc, ParseError& error) {
    Resolver names(u, doc);
    std::unordered_set<std::string> seen;
    for (const Block& b : doc.blocks) {
        if (!b.is_options && !b.name.empty()) {
            // insert reports a name used twice in this document; the lookup finds one taken by an
            // earlier load.
            if (!seen.insert(b.name).second || AiNodeLookUpByName(u, AtString(b.name.c_str()))) {
                error = {b.line, "a node named \"" + b.name + "\" exists already"};
                return false;
            }
        }
        for (const Pending& v : b.values)
            if (!check_value_references(names, b.entry->params[static_cast<size_t>(v.param)], v, error)) return false;
    }
    return true;
}

// Names are looked up here, so the nodes they refer to must exist by now; load_text creates the
// whole document's nodes first. Links and values sit at the parameter's index in the entry.
void apply_value(AtUniverse* u, AtNode* node, Pending& v) {
    const size_t i = static_cast<size_t>(v.param);
    const AtParamEntry& p = node->entry->params[i];
    if (!v.link.empty()) {
        // The plain value stays in place beside the link.
        node->links[i] = AiNodeLookUpByName(u, AtString(v.link.c_str()));
        return;
    }
    // Setting a value drops a link made earlier, such as one from a previous block or call.
    node->links[i] = nullptr;
    if (p.type == AI_TYPE_ARRAY) {
        for (const auto& ref : v.array_refs) v.array->values[ref.first].p = AiNodeLookUpByName(u, AtString(ref.second.c_str()));
        // The node owns its array, so the old one is freed before its pointer is overwritten.
        host::free_value(AI_TYPE_ARRAY, node->values[i]);
        node->values[i].a = v.array;
        // The node owns the array from here on; clearing the pointer keeps ~Document from freeing
        // it as well.
        v.array = nullptr;
        return;
    }
    if (p.type == AI_TYPE_NODE) {
        node->values[i].p = AiNodeLookUpByName(u, AtString(v.node_ref.c_str()));
        return;
    }
    node->values[i] = v.value;
}

void report(const std::string& label, const ParseError& e) {
    AiMsgError("%s:%d: %s", label.c_str(), e.line, e.text.c_str());
}

// Runs in two halves: tokenize, parse_document and check_references inspect the text, and after
// that nodes are made and filled. A text that fails in the first half changes nothing in the
// universe.
bool load_text(AtUniverse* universe, const std::string& text, const std::string& label) {
    AtUniverse* u = host::resolve(universe);
    if (!u) {
        AiMsgError("%s: no universe; call AiBegin first", label.c_str());
        return false;
    }
    std::vector<Token> tokens;
    ParseError error{1, ""};
    Document doc;
    // The steps run in this order and stop at the first failure, so error belongs to the step that
    // failed.
    if (!tokenize(text, tokens, error) || !parse_document(tokens, doc, error) || !check_references(u, doc, error)) {
        report(label, error);
        return false;
    }
    // nodes[k] belongs to doc.blocks[k]. Creating the whole list before any value is applied lets
    // a value point to a later block.
    std::vector<AtNode*> nodes;
    int options_blocks = 0;
    for (Block& b : doc.blocks) {
        // Testing for exactly 2 gives one warning, however many options blocks follow.
        if (b.is_options && ++options_blocks == 2)
            AiMsgWarning("%s:%d: a second options block: its values are set over the first's", label.c_str(), b.line);
        nodes.push_back(b.is_options ? u->options : AiNode(u, b.entry->name, AtString(b.name.c_str())));
    }
    // Applied in file order, so a later options block overrides an earlier one.
    for (size_t k = 0; k < doc.blocks.size(); ++k) {
        for (Pending& v : doc.blocks[k].values) apply_value(u, nodes[k], v);
    }
    return true;
}

}  // namespace

// Scene files larger than this are refused rather than read into memory.
constexpr size_t max_scene_bytes = size_t(256) << 20;

// Checks the path, reads the file within the size limit and hands the text to load_text. The
// parameter map is not used.
bool AiSceneLoad(AtUniverse* universe, const char* filename, const AtParamValueMap*) {
    const std::string label = filename ? filename : "";
    struct stat info {};
    if (stat(label.c_str(), &info) != 0) {
        AiMsgError("%s: cannot open the scene file: %s", label.c_str(), std::strerror(errno));
        return false;
    }
    // Opening a directory as a stream can succeed and fail only at the read, so it is caught here
    // with a clearer message.
    if (S_ISDIR(info.st_mode)) {
        AiMsgError("%s: is a directory, not a scene file", label.c_str());
        return false;
    }
    std::ifstream in(label, std::ios::binary);
    if (!in) {
        AiMsgError("%s: cannot open the scene file: %s", label.c_str(), std::strerror(errno));
        return false;
    }
    // Read in pieces, so that an endless input (a device) stops at the limit.
    std::string text;
    char buffer[1 << 16];
    // The last, shorter piece makes read fail although it brought data, so gcount is asked too. A
    // file of 70000 bytes comes as 65536 and then 4464, and the next round ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const size_t n = static_cast<size_t>(in.gcount());
        // Looking for a NUL in the piece just read refuses a binary file early, without reading
        // the rest.
        if (const void* nul = std::memchr(buffer, '\0', n)) {
            // The position in the whole text: what was read before plus the offset in this piece.
            // It must be taken before the append changes text.size().
            const size_t at = text.size() + static_cast<size_t>(static_cast<const char*>(nul) - buffer);
            text.append(buffer, n);
            const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
            AiMsgError("%s:%ld: a NUL byte: this is not a scene text file", label.c_str(), line);
            return false;
        }
        text.append(buffer, n);
        // Tested after the append, so text can pass the limit by one buffer at most. A file of
        // exactly 256 MB is accepted.
        if (text.size() > max_scene_bytes) {
            AiMsgError("%s: the scene file is larger than %zu MB; not read", label.c_str(), max_scene_bytes >> 20);
            return false;
        }
    }
    // bad() marks a real read error; reaching the end of the file normally does not set it.
    if (in.bad()) {
        AiMsgError("%s: cannot read the scene file", label.c_str());
        return false;
    }
    return load_text(universe, text, label);
}

// Null text counts as an empty scene, which loads without creating nodes. The label stands where
// messages would show a file name.
bool AiHostSceneLoadText(AtUniverse* universe, const char* text, const char* label) {
    return load_text(universe, text ? text : "", label ? label : "<text>");
}

// Sets one parameter from text, by the same grammar and checks as a value in a scene file.
// Messages go to error_text instead of the log, without line numbers. The node is left as it was
// unless the result is true.
bool AiHostSetParameterText(AtNode* node, const char* param, const char* text, std::string* error_text) {
    auto fail = [&](const std::string& why) {
        if (error_text) *error_text = why;
        return false;
    };
    if (!node || !param) return fail("no node");
    const int index = node->entry->param_index(AtString(param));
    if (index < 0) return fail("node type " + std::string(node->entry->name.c_str()) + " has no parameter \"" + param + "\"");
    std::vector<Token> tokens;
    ParseError error{1, ""};
    if (!tokenize(text ? text : "", tokens, error)) return fail(error.text);
    Reader r(tokens);
    Pending v;
    v.param = index;
    const std::string what = std::string("parameter ") + param;
    if (!read_value(r, node->entry->params[static_cast<size_t>(index)], what, v, error)) {
        // v belongs to no Document here, so the failures that can come with an array have to free
        // it themselves.
        AiArrayDestroy(v.array);
        return fail(error.text);
    }
    // Catches leftovers such as the second number in "1 2" for a FLOAT.
    if (!r.at_end()) {
        AiArrayDestroy(v.array);
        return fail("unexpected \"" + r.peek().text + "\" after the value of " + what);
    }
    std::string why;
    // Nothing to free here: within_limits refuses INT values alone, and those hold no array.
    if (!within_limits(node->entry, node->entry->params[static_cast<size_t>(index)], v, why)) return fail(why);
    // With an empty document, names are looked up just among the nodes of this node's universe.
    Document none;
    const Resolver names(node->universe, none);
    if (!check_value_references(names, node->entry->params[static_cast<size_t>(index)], v, error)) {
        AiArrayDestroy(v.array);
        return fail(error.text);
    }
    apply_value(node->universe, node, v);
    return true;
}
