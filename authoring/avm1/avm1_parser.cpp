// Lexer and recursive-descent parser for ActionScript 1 statements.
#include "authoring/avm1/avm1_ast.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "authoring/avm1/avm1_compiler.h"
#include "platform/terminal_text.h"

namespace tolv::avm1 {
namespace {

// Turns ActionScript 1 source text into a list of statement trees in one forward pass. The lexer
// hands out one token at a time, and the parser holds the current token and the one after it,
// picking each grammar rule from those two. Statement rules call expression rules, which call one
// another from loosest to tightest binding and move finished subtrees into their parents. Lexer
// and parser share the read position and the line and column counts, so tokens must be taken
// strictly in order. A failure throws CompileError with a position, and parsing does not resume
// after it.
enum class Tok { End, Identifier, Number, String, Punct };

// Holds copies rather than views, so a token stays valid after the lexer has moved on. The default
// type, End, is what Next returns at the end of the source. newlineBefore is what lets a line
// break end a statement without a semicolon.
struct Token {
    Tok type = Tok::End;
    Pos pos;
    std::string text;  // identifier, punctuator or decoded string
    double number = 0;
    bool newlineBefore = false;
};

// Words that ExpectIdentifier refuses as variable and parameter names and that Primary refuses as
// plain identifiers. Property names after a dot and keys in an object literal are not checked
// against it, so a.default parses. The words this and eval are absent and reach the tree as
// ordinary identifiers.
const std::set<std::string>& Reserved() {
    static const std::set<std::string> words = {
        "break", "case", "continue",   "default", "delete", "do",        "else",      "for", "function",
        "if",    "in",   "instanceof", "new",     "return", "switch",    "typeof",    "var", "void",
        "while", "with", "true",       "false",   "null",   "undefined", "tellTarget"};
    return words;
}

class Lexer {
public:
    // Keeps a view of the source and a reference to the file name, so both must outlive the lexer.
    Lexer(std::string_view src, const std::string& file) : src_(src), file_(file) {}

    // The single exit for errors: lexer and parser failures both end here. Being noreturn, it lets
    // callers go on without a return value after a failed check.
    [[noreturn]] void Fail(Pos p, const std::string& msg) const { throw CompileError(file_, p.line, p.column, msg); }

    // Decides the token kind from its first character, after blanks and comments are gone. A dot
    // starts a number only when a digit follows, so .5 is a number while a.b gives a separate dot.
    // Once the source is used up, each further call gives another End token.
    Token Next() {
        Token t;
        t.newlineBefore = SkipSpace();
        t.pos = Here();
        if (i_ >= src_.size()) return t;
        char c = src_[i_];
        if (IsIdentStart(c)) {
            std::size_t start = i_;
            while (i_ < src_.size() && IsIdentPart(src_[i_])) Advance();
            t.type = Tok::Identifier;
            t.text = std::string(src_.substr(start, i_ - start));
            return t;
        }
        if (IsDigit(c) || (c == '.' && i_ + 1 < src_.size() && IsDigit(src_[i_ + 1]))) {
            LexNumber(t);
            return t;
        }
        if (c == '"' || c == '\'') {
            LexString(t);
            return t;
        }
        // Order matters because the first match wins: an operator has to stand before any shorter
        // one that begins it. With > ahead of >>>=, the text a >>>= 2 would be split into several
        // tokens.
        static const char* const puncts[] = {
            ">>>=", "===", "!==", ">>>", "<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=",
            "*=",   "/=",  "%=",  "&=",  "|=",  "^=",  "<<", ">>", "{",  "}",  "(",  ")",  "[",  "]",  ";",  ",",
            "<",    ">",   "+",   "-",   "*",   "/",   "%",  "&",  "|",  "^",  "!",  "~",  "?",  ":",  "=",  "."};
        for (const char* p : puncts) {
            std::string_view pv(p);
            // Near the end of the source substr returns fewer characters, so a longer operator
            // just fails to match.
            if (src_.substr(i_, pv.size()) == pv) {
                for (std::size_t k = 0; k < pv.size(); ++k) Advance();
                t.type = Tok::Punct;
                t.text = std::string(pv);
                return t;
            }
        }
        if (c == '#') Fail(t.pos, "preprocessor directives such as #include are not supported");
        Fail(t.pos, std::string("unexpected character '") + c + "'");
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsIdentStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    }
    static bool IsIdentPart(char c) { return IsIdentStart(c) || IsDigit(c); }

    Pos Here() const { return Pos{line_, col_}; }
    // Moves one byte and keeps line and column in step with it. Only a line feed starts a new
    // line; a tab, a carriage return and each byte of a multi-byte character count as one column.
    // The caller must have checked that i_ is inside the source.
    void Advance() {
        if (src_[i_] == '\n') {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++i_;
    }

    // Skips blanks and comments; answers whether a line break was crossed.
    bool SkipSpace() {
        bool newline = false;
        while (i_ < src_.size()) {
            char c = src_[i_];
            if (c == '\n') {
                newline = true;
                Advance();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                Advance();
            } else if (c == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '/') {
                while (i_ < src_.size() && src_[i_] != '\n') Advance();
            } else if (c == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '*') {
                Pos start = Here();
                Advance();
                Advance();
                while (true) {
                    if (i_ >= src_.size()) Fail(start, "unterminated comment");
                    if (src_[i_] == '*' && i_ + 1 < src_.size() && src_[i_ + 1] == '/') {
                        Advance();
                        Advance();
                        break;
                    }
                    // A line break inside a block comment counts as well, so a statement may end
                    // at a comment that spans lines.
                    if (src_[i_] == '\n') newline = true;
                    Advance();
                }
            } else if (static_cast<unsigned char>(c) == 0xEF && src_.substr(i_, 3) == "\xEF\xBB\xBF") {
                // Skips the bytes without Advance, so the mark does not shift the column of the
                // text after it.
                i_ += 3;  // byte order mark
            } else {
                break;
            }
        }
        return newline;
    }

    // Fills t.number from a hexadecimal or decimal literal. There is no octal form: 010 goes down
    // the decimal path and gives 10. A sign is not part of the number; Unary deals with it.
    void LexNumber(Token& t) {
        std::size_t start = i_;
        t.type = Tok::Number;
        if (src_[i_] == '0' && i_ + 1 < src_.size() && (src_[i_ + 1] == 'x' || src_[i_ + 1] == 'X')) {
            Advance();
            Advance();
            // Summed in a double, so a long literal loses precision instead of wrapping round as
            // an integer would. For 0x1F the steps are 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
            double v = 0;
            std::size_t digits = 0;
            while (i_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[i_]))) {
                char h = src_[i_];
                // Setting bit 0x20 turns an upper-case letter into lower case, so F and f both
                // give 15. This holds only because isxdigit has already let the character through.
                int d = IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
                v = v * 16 + d;
                ++digits;
                Advance();
            }
            if (digits == 0) Fail(t.pos, "malformed hexadecimal number");
            t.number = v;
        } else {
            while (i_ < src_.size() && IsDigit(src_[i_])) Advance();
            if (i_ < src_.size() && src_[i_] == '.') {
                Advance();
                while (i_ < src_.size() && IsDigit(src_[i_])) Advance();
            }
            if (i_ < src_.size() && (src_[i_] == 'e' || src_[i_] == 'E')) {
                Advance();
                if (i_ < src_.size() && (src_[i_] == '+' || src_[i_] == '-')) Advance();
                // An exponent needs at least one digit, so 1e and 1e+ are errors rather than the
                // number 1 followed by a name.
                if (i_ >= src_.size() || !IsDigit(src_[i_])) Fail(t.pos, "malformed number exponent");
                while (i_ < src_.size() && IsDigit(src_[i_])) Advance();
            }
            // strtod needs a terminated string, which a view into the source is not. The copy also
            // limits it to the characters accepted above.
            std::string text(src_.substr(start, i_ - start));
            t.number = std::strtod(text.c_str(), nullptr);
        }
        // Rejects input such as 3px or 0x1G, which would otherwise fall apart into a number and a
        // name. The position given is that of the offending letter, not of the number.
        if (i_ < src_.size() && IsIdentPart(src_[i_])) Fail(Here(), "identifier directly after a number");
    }

    static int HexValue(char h) {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
    }

    // Reads exactly count digits and fails on a missing or foreign one, reporting the backslash at
    // escPos. Callers ask for 2 or 4 digits, so the result is at most 0xFFFF.
    unsigned ReadHex(int count, Pos escPos) {
        unsigned v = 0;
        for (int k = 0; k < count; ++k) {
            int d = i_ < src_.size() ? HexValue(src_[i_]) : -1;
            if (d < 0) Fail(escPos, "malformed escape sequence");
            v = v * 16 + static_cast<unsigned>(d);
            Advance();
        }
        return v;
    }

    // Decodes the literal while reading it, so t.text holds the final characters without quotes or
    // escapes. Either quote character may open the string, and the other one is then ordinary
    // text.
    void LexString(Token& t) {
        char quote = src_[i_];
        Advance();
        t.type = Tok::String;
        std::string out;
        while (true) {
            // A bare line feed ends the search for the closing quote, so a forgotten quote is
            // reported at the string's start and does not swallow the following lines.
            if (i_ >= src_.size() || src_[i_] == '\n') Fail(t.pos, "unterminated string");
            char c = src_[i_];
            if (c == quote) {
                Advance();
                break;
            }
            if (c != '\\') {
                out += c;
                Advance();
                continue;
            }
            Pos escPos = Here();
            Advance();
            if (i_ >= src_.size()) Fail(t.pos, "unterminated string");
            char e = src_[i_];
            Advance();
            unsigned cp = 0;
            // Tells a numeric escape from the others. cp alone could not, since 0 is also its
            // starting value and a zero escape has to reach the check below.
            bool codePoint = false;
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '0':
                cp = 0;
                codePoint = true;
                break;
            case 'x':
                cp = ReadHex(2, escPos);
                codePoint = true;
                break;
            case 'u':
                cp = ReadHex(4, escPos);
                codePoint = true;
                break;
            case '\n': break;  // line continuation
            // An unlisted escape stands for the character itself, which is how an escaped quote or
            // backslash gets into the text.
            default: out += e; break;
            }
            if (codePoint) {
                if (cp == 0) Fail(escPos, "strings cannot contain a NUL character");
                // Kept as UTF-8 here; the code generator narrows it for SWF 5.
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
            }
        }
        t.text = std::move(out);
    }

    std::string_view src_;
    const std::string& file_;
    std::size_t i_ = 0;
    int line_ = 1;
    int col_ = 1;
};

class Parser {
public:
    // Fills both token slots before any rule runs, so the constructor itself can throw on a bad
    // first or second token.
    Parser(std::string_view src, const std::string& file) : lex_(src, file) {
        cur_ = lex_.Next();
        next_ = lex_.Next();
    }

    // Each call to Statement consumes at least one token or throws, so the loop ends. A stray
    // closing brace at the top level matches no statement and fails as a missing expression.
    std::vector<StmtPtr> Program() {
        std::vector<StmtPtr> out;
        while (cur_.type != Tok::End) out.push_back(Statement());
        return out;
    }

private:
    [[noreturn]] void Fail(Pos p, const std::string& msg) const { lex_.Fail(p, msg); }

    // The depth of the tree being built is bounded: each level is a
    // recursion here, in the compiler and when the tree is freed, so a
    // script of "((((..." or "a.b.c.d..." must not reach the end of the stack.
    static constexpr int kMaxNesting = 500;
    // Scope guard that adds levels to the parser's shared nesting count and gives them back when
    // it leaves scope. Rules that recurse take one level on entry; loops that grow a tree to the
    // left start at zero and add a level per round. Parentheses cost two levels each, one in
    // Assignment and one in Unary: a statement of x inside 248 pairs reaches 1 + 2 * 249 = 499,
    // and one more pair exceeds the limit.
    class Nested {
    public:
        explicit Nested(Parser& parser) : parser_(parser) {}
        Nested(Parser& parser, Pos p) : parser_(parser) { Add(p); }
        // Returns exactly what this guard added, which for a chain may be many levels or none.
        ~Nested() { parser_.nesting_ -= count_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        void Add(Pos p) {
            ++count_;
            if (++parser_.nesting_ > kMaxNesting) {
                parser_.Fail(p, "nested more than " + std::to_string(kMaxNesting) + " levels deep");
            }
        }

    private:
        Parser& parser_;
        int count_ = 0;
    };

    // Reports the current token as the culprit, so it must be called before that token is
    // consumed.
    [[noreturn]] void Unexpected(const std::string& wanted) const {
        std::string got;
        switch (cur_.type) {
        case Tok::End: got = "end of input"; break;
        case Tok::String: got = "a string"; break;
        case Tok::Number: got = "a number"; break;
        default: got = TolvPlatform::Excerpt(cur_.text); break;
        }
        Fail(cur_.pos, "expected " + wanted + " but found " + got);
    }

    // Once the current token is End, it is copied into next_ instead of asking the lexer again, so
    // both slots stay at End however often this is called. Text or position of the current token
    // that is needed later must be saved first.
    void Advance() {
        cur_ = std::move(next_);
        next_ = cur_.type == Tok::End ? cur_ : lex_.Next();
    }
    // Checks the type as well as the text, because a string literal may hold the same characters
    // as a punctuator.
    bool IsPunct(const char* p) const { return cur_.type == Tok::Punct && cur_.text == p; }
    bool IsWord(const char* w) const { return cur_.type == Tok::Identifier && cur_.text == w; }
    bool AcceptPunct(const char* p) {
        if (!IsPunct(p)) return false;
        Advance();
        return true;
    }
    void ExpectPunct(const char* p) {
        if (!AcceptPunct(p)) Unexpected(std::string("'") + p + "'");
    }
    std::string ExpectIdentifier(const char* what) {
        if (cur_.type != Tok::Identifier || Reserved().count(cur_.text)) Unexpected(what);
        std::string name = cur_.text;
        Advance();
        return name;
    }

    // A statement ends at ';', before '}', at the end, or at a line break.
    void EndStatement() {
        if (AcceptPunct(";")) return;
        if (IsPunct("}") || cur_.type == Tok::End || cur_.newlineBefore) return;
        Unexpected("';'");
    }

    // Picks a rule by the first word; whatever no rule claims is parsed as an expression
    // statement. Each nested statement takes a nesting level, so deep blocks meet the same limit
    // as deep expressions.
    StmtPtr Statement() {
        Nested nested(*this, cur_.pos);
        Pos p = cur_.pos;
        if (IsPunct("{")) {
            auto s = std::make_unique<Stmt>(StmtKind::Block, p);
            Advance();
            while (!IsPunct("}")) {
                // Without this test, the end of input would be reported further down as a missing
                // expression instead of a missing brace.
                if (cur_.type == Tok::End) Unexpected("'}'");
                s->list.push_back(Statement());
            }
            Advance();
            return s;
        }
        if (AcceptPunct(";")) return std::make_unique<Stmt>(StmtKind::Empty, p);
        if (cur_.type == Tok::Identifier) {
            // A copy, since Advance replaces cur_ while the word is still needed to choose the
            // node kind.
            const std::string w = cur_.text;
            if (w == "var") {
                Advance();
                auto s = VarStatement(p);
                EndStatement();
                return s;
            }
            // Only a function followed by a name is a declaration. A nameless one falls through
            // and becomes an expression statement. No EndStatement is needed here, because the
            // body's closing brace ends the declaration.
            if (w == "function" && next_.type == Tok::Identifier) {
                Advance();
                auto s = std::make_unique<Stmt>(StmtKind::Function, p);
                s->fn = FunctionRest(p, true);
                return s;
            }
            if (w == "if") return IfStatement(p);
            if (w == "while") {
                Advance();
                auto s = std::make_unique<Stmt>(StmtKind::While, p);
                s->expr = ParenExpression();
                s->body = Statement();
                return s;
            }
            if (w == "do") {
                Advance();
                auto s = std::make_unique<Stmt>(StmtKind::DoWhile, p);
                s->body = Statement();
                if (!IsWord("while")) Unexpected("'while'");
                Advance();
                s->expr = ParenExpression();
                // The semicolon is optional even when more code follows on the same line.
                AcceptPunct(";");
                return s;
            }
            if (w == "for") return ForStatement(p);
            if (w == "break" || w == "continue") {
                auto s = std::make_unique<Stmt>(w == "break" ? StmtKind::Break : StmtKind::Continue, p);
                Advance();
                // The name must be on the same line to count as a label; on the next line it
                // starts a new statement.
                if (cur_.type == Tok::Identifier && !cur_.newlineBefore)
                    Fail(cur_.pos, "labelled break and continue are not supported");
                EndStatement();
                return s;
            }
            if (w == "return") {
                Advance();
                auto s = std::make_unique<Stmt>(StmtKind::Return, p);
                // A line break directly after return ends the statement, so a value written on the
                // next line becomes a statement of its own and expr stays unset.
                if (!IsPunct(";") && !IsPunct("}") && cur_.type != Tok::End && !cur_.newlineBefore)
                    s->expr = Expression();
                EndStatement();
                return s;
            }
            if (w == "switch") return SwitchStatement(p);
            if (w == "with" || w == "tellTarget") {
                Advance();
                auto s = std::make_unique<Stmt>(w == "with" ? StmtKind::With : StmtKind::TellTarget, p);
                s->expr = ParenExpression();
                s->body = Statement();
                return s;
            }
            if (w == "on" || w == "onClipEvent") {
                // Only the form with a parenthesis is refused, so on = 1 remains an ordinary
                // assignment.
                if (next_.type == Tok::Punct && next_.text == "(")
                    Fail(p, "event handlers are attached by the movie declaration; compile only the handler's body");
            }
            if (w == "try" || w == "throw" || w == "class" || w == "import" || w == "interface") {
                Fail(p, "'" + w + "' is not supported");
            }
            if (w == "else" || w == "case" || w == "default") Fail(p, "unexpected '" + w + "'");
        }
        auto s = std::make_unique<Stmt>(StmtKind::Expression, p);
        s->expr = Expression();
        EndStatement();
        return s;
    }

    StmtPtr VarStatement(Pos p, bool noIn = false) {
        auto s = std::make_unique<Stmt>(StmtKind::Var, p);
        do {
            VarDecl d;
            d.pos = cur_.pos;
            d.name = ExpectIdentifier("a variable name");
            if (AcceptPunct("=")) d.init = Assignment(noIn);
            s->decls.push_back(std::move(d));
        } while (AcceptPunct(","));
        return s;
    }

    StmtPtr IfStatement(Pos p) {
        Advance();
        auto s = std::make_unique<Stmt>(StmtKind::If, p);
        s->expr = ParenExpression();
        s->body = Statement();
        // The innermost if still being parsed sees the else first, so in if (a) if (b) x; else y;
        // the else belongs to if (b).
        if (IsWord("else")) {
            Advance();
            s->elseBody = Statement();
        }
        return s;
    }

    // Tells for-in from the three-part loop. Without var, the two token slots are enough to see a
    // name followed by in. With var there is one token too many, so var and the name are consumed
    // first and the declaration is built by hand if no in follows.
    StmtPtr ForStatement(Pos p) {
        Advance();
        ExpectPunct("(");
        // for (var k in o) / for (k in o)
        bool isVar = IsWord("var");
        // Refers to one of the parser's two token slots, whose content changes with each Advance,
        // so it is read only in the test below.
        const Token& nameTok = isVar ? next_ : cur_;
        if (nameTok.type == Tok::Identifier && !Reserved().count(nameTok.text)) {
            // Look two tokens ahead: name followed by `in`.
            if (isVar) {
                Pos vp = cur_.pos;
                Advance();
                std::string name = cur_.text;
                Pos np = cur_.pos;
                Advance();
                if (IsWord("in")) {
                    Advance();
                    return ForInRest(p, name, true);
                }
                // An ordinary `for (var ...;`: rebuild the first declaration.
                auto init = std::make_unique<Stmt>(StmtKind::Var, vp);
                VarDecl d;
                d.pos = np;
                d.name = name;
                // Parsed with noIn set, so a following in is not taken as an operator. ForRest
                // then finds it where a semicolon belongs.
                if (AcceptPunct("=")) d.init = Assignment(true);
                init->decls.push_back(std::move(d));
                while (AcceptPunct(",")) {
                    VarDecl more;
                    more.pos = cur_.pos;
                    more.name = ExpectIdentifier("a variable name");
                    if (AcceptPunct("=")) more.init = Assignment(true);
                    init->decls.push_back(std::move(more));
                }
                return ForRest(p, std::move(init));
            }
            if (next_.type == Tok::Identifier && next_.text == "in") {
                std::string name = cur_.text;
                Advance();
                Advance();
                return ForInRest(p, name, false);
            }
        }
        StmtPtr init;
        if (!IsPunct(";")) {
            init = std::make_unique<Stmt>(StmtKind::Expression, cur_.pos);
            // With noIn set, the expression stops before in, which lets the next line explain
            // targets such as o.k in a for-in header.
            init->expr = Expression(true);
            if (IsWord("in")) Fail(cur_.pos, "for-in needs a plain variable name before 'in'");
        }
        return ForRest(p, std::move(init));
    }

    // Takes over at the first semicolon. Each of the three header parts may be missing and then
    // stays null, as in for (;;). Line breaks do not replace the semicolons here.
    StmtPtr ForRest(Pos p, StmtPtr init) {
        auto s = std::make_unique<Stmt>(StmtKind::For, p);
        s->init = std::move(init);
        ExpectPunct(";");
        if (!IsPunct(";")) s->expr = Expression();
        ExpectPunct(";");
        if (!IsPunct(")")) s->update = Expression();
        ExpectPunct(")");
        s->body = Statement();
        return s;
    }

    // Starts just behind in. The flag declares records whether var was written before the name.
    StmtPtr ForInRest(Pos p, const std::string& name, bool declares) {
        auto s = std::make_unique<Stmt>(StmtKind::ForIn, p);
        s->varName = name;
        s->declares = declares;
        s->expr = Expression();
        ExpectPunct(")");
        s->body = Statement();
        return s;
    }

    // Cases are kept in source order, and each owns only the statements up to the next label. For
    // case 1: case 2: f(); the first case gets an empty body. A case without a test expression is
    // the default, which may stand anywhere but only once.
    StmtPtr SwitchStatement(Pos p) {
        Advance();
        auto s = std::make_unique<Stmt>(StmtKind::Switch, p);
        s->expr = ParenExpression();
        ExpectPunct("{");
        bool seenDefault = false;
        while (!AcceptPunct("}")) {
            SwitchCase c;
            c.pos = cur_.pos;
            if (IsWord("case")) {
                Advance();
                c.test = Expression();
            } else if (IsWord("default")) {
                if (seenDefault) Fail(cur_.pos, "more than one 'default' in a switch");
                seenDefault = true;
                Advance();
            } else {
                Unexpected("'case', 'default' or '}'");
            }
            ExpectPunct(":");
            while (!IsWord("case") && !IsWord("default") && !IsPunct("}")) {
                if (cur_.type == Tok::End) Unexpected("'}'");
                c.body.push_back(Statement());
            }
            s->cases.push_back(std::move(c));
        }
        return s;
    }

    // Starts after the word function, for declarations and function expressions alike. With
    // needName false a missing name is accepted, while a reserved word in that place fails at the
    // expected parenthesis.
    std::unique_ptr<FunctionNode> FunctionRest(Pos p, bool needName) {
        auto fn = std::make_unique<FunctionNode>();
        fn->pos = p;
        if (needName || (cur_.type == Tok::Identifier && !IsPunct("("))) {
            if (cur_.type == Tok::Identifier && !Reserved().count(cur_.text)) {
                fn->name = cur_.text;
                Advance();
            } else if (needName) {
                Unexpected("a function name");
            }
        }
        ExpectPunct("(");
        if (!IsPunct(")")) {
            do {
                std::string param = ExpectIdentifier("a parameter name");
                for (const auto& other : fn->params)
                    if (other == param) Fail(p, "parameter " + TolvPlatform::Excerpt(param) + " appears twice");
                fn->params.push_back(param);
            } while (AcceptPunct(","));
        }
        ExpectPunct(")");
        ExpectPunct("{");
        while (!AcceptPunct("}")) {
            if (cur_.type == Tok::End) Unexpected("'}'");
            fn->body.push_back(Statement());
        }
        return fn;
    }

    ExprPtr ParenExpression() {
        ExpectPunct("(");
        auto e = Expression();
        ExpectPunct(")");
        return e;
    }

    // Handles the comma operator. A single expression is returned as it is; a Sequence node
    // appears only when a comma follows. Lists whose commas separate items call Assignment
    // instead, so that f(1, 2) has two arguments.
    ExprPtr Expression(bool noIn = false) {
        auto first = Assignment(noIn);
        if (!IsPunct(",")) return first;
        auto seq = std::make_unique<Expr>(ExprKind::Sequence, first->pos);
        seq->list.push_back(std::move(first));
        while (AcceptPunct(",")) seq->list.push_back(Assignment(noIn));
        return seq;
    }

    static bool IsAssignOp(const std::string& t) {
        return t == "=" || t == "+=" || t == "-=" || t == "*=" || t == "/=" || t == "%=" || t == "<<=" || t == ">>=" ||
               t == ">>>=" || t == "&=" || t == "|=" || t == "^=";
    }

    // Decides what may stand left of an assignment or beside ++ and --. Parentheses leave no node
    // behind, so (a) = 1 passes just like a = 1.
    static bool IsLValue(const Expr& e) {
        if (e.kind == ExprKind::Identifier) return e.text != "this";
        if (e.kind == ExprKind::Member) return true;
        // eval("name") stands for the variable it names.
        return e.kind == ExprKind::Call && e.a->kind == ExprKind::Identifier && e.a->text == "eval" &&
               e.list.size() == 1;
    }

    // Parses the left side first and checks it only if an assignment operator follows. Recursing
    // for the right side makes the operator group to the right: a = b = 3 becomes a = (b = 3).
    ExprPtr Assignment(bool noIn) {
        Nested nested(*this, cur_.pos);
        auto left = Conditional(noIn);
        if (cur_.type == Tok::Punct && IsAssignOp(cur_.text)) {
            if (!IsLValue(*left)) Fail(cur_.pos, "invalid assignment target");
            auto e = std::make_unique<Expr>(ExprKind::Assign, cur_.pos);
            e->text = cur_.text;
            Advance();
            e->a = std::move(left);
            e->b = Assignment(noIn);
            return e;
        }
        return left;
    }

    ExprPtr Conditional(bool noIn) {
        auto cond = Binary(0, noIn);
        if (!IsPunct("?")) return cond;
        auto e = std::make_unique<Expr>(ExprKind::Conditional, cur_.pos);
        Advance();
        e->a = std::move(cond);
        // Between the question mark and the colon the meaning of in is not in doubt, so noIn is
        // dropped here and passed on only to the last branch.
        e->b = Assignment(false);
        ExpectPunct(":");
        e->c = Assignment(noIn);
        return e;
    }

    // Binary precedence levels, loosest first.
    static int Precedence(const Token& t, bool noIn) {
        if (t.type == Tok::Identifier) {
            if (t.text == "instanceof") return 7;
            if (t.text == "in" && !noIn) return 7;
            return -1;
        }
        if (t.type != Tok::Punct) return -1;
        const std::string& s = t.text;
        if (s == "||") return 0;
        if (s == "&&") return 1;
        if (s == "|") return 2;
        if (s == "^") return 3;
        if (s == "&") return 4;
        if (s == "==" || s == "!=" || s == "===" || s == "!==") return 5;
        if (s == "<" || s == ">" || s == "<=" || s == ">=") return 7;
        if (s == "<<" || s == ">>" || s == ">>>") return 8;
        if (s == "+" || s == "-") return 9;
        if (s == "*" || s == "/" || s == "%") return 10;
        return -1;
    }

    // Precedence climbing: takes operators of at least minPrec and reads each right side with prec
    // + 1. For a - b - c the right side stops before the second minus, giving (a - b) - c. For a +
    // b * c the right side is read with 10, which still admits the multiplication, giving a + (b *
    // c).
    ExprPtr Binary(int minPrec, bool noIn) {
        auto left = Unary();
        Nested chain(*this);  // each operator puts the chain so far one level lower
        while (true) {
            int prec = Precedence(cur_, noIn);
            if (prec < 0 || prec < minPrec) return left;
            if (cur_.text == "in") Fail(cur_.pos, "the 'in' operator is not supported");
            std::string op = cur_.text;
            Pos p = cur_.pos;
            // The level is held until Binary returns. In a statement x + x + ... the statement and
            // the assignment hold 2 levels and the operand being read holds 1, so 497 operators
            // reach 500 and the operand after the 498th fails.
            chain.Add(p);
            Advance();
            auto right = Binary(prec + 1, noIn);
            auto e = std::make_unique<Expr>(op == "&&" || op == "||" ? ExprKind::Logical : ExprKind::Binary, p);
            e->text = op;
            e->a = std::move(left);
            e->b = std::move(right);
            left = std::move(e);
        }
    }

    ExprPtr Unary() {
        Pos p = cur_.pos;
        Nested nested(*this, p);
        if (cur_.type == Tok::Punct && (cur_.text == "!" || cur_.text == "-" || cur_.text == "+" || cur_.text == "~")) {
            std::string op = cur_.text;
            Advance();
            auto operand = Unary();
            // Folds a minus into a literal, so -5 becomes a single Number node placed at the sign.
            // A name, call or member as operand keeps its Unary node.
            if (op == "-" && operand->kind == ExprKind::Number) {
                operand->number = -operand->number;
                operand->pos = p;
                return operand;
            }
            auto e = std::make_unique<Expr>(ExprKind::Unary, p);
            e->text = op;
            e->a = std::move(operand);
            return e;
        }
        if (cur_.type == Tok::Identifier && (cur_.text == "typeof" || cur_.text == "void" || cur_.text == "delete")) {
            auto e = std::make_unique<Expr>(ExprKind::Unary, p);
            e->text = cur_.text;
            Advance();
            e->a = Unary();
            return e;
        }
        if (IsPunct("++") || IsPunct("--")) {
            auto e = std::make_unique<Expr>(ExprKind::Update, p);
            e->text = cur_.text;
            e->prefix = true;
            Advance();
            e->a = Unary();
            // Checked after parsing, because the operand may be a longer form such as a.b[0]. In
            // ++a++ the operand is already an Update node and is refused.
            if (!IsLValue(*e->a)) Fail(p, "invalid operand for " + e->text);
            return e;
        }
        auto e = Postfix();
        return e;
    }

    ExprPtr Postfix() {
        auto e = CallOrMember(Primary(), true);
        // A ++ or -- on a new line is left for the next statement, so a, line break, ++b is read
        // as two statements.
        if ((IsPunct("++") || IsPunct("--")) && !cur_.newlineBefore) {
            if (!IsLValue(*e)) Fail(cur_.pos, "invalid operand for " + cur_.text);
            auto u = std::make_unique<Expr>(ExprKind::Update, cur_.pos);
            u->text = cur_.text;
            Advance();
            u->a = std::move(e);
            return u;
        }
        return e;
    }

    // Expects the opening parenthesis as the current token. An empty list is fine, but a trailing
    // comma fails because another argument must follow it.
    std::vector<ExprPtr> Arguments() {
        std::vector<ExprPtr> args;
        ExpectPunct("(");
        if (!IsPunct(")")) {
            do args.push_back(Assignment(false));
            while (AcceptPunct(","));
        }
        ExpectPunct(")");
        return args;
    }

    // Wraps e in one node per suffix, so a.b(1).c becomes a member of a call of a member. With
    // allowCall false it stops before a parenthesis, which new needs to claim the arguments for
    // itself. Line breaks are not looked at: a next line that begins with ( or [ continues the
    // expression.
    ExprPtr CallOrMember(ExprPtr e, bool allowCall) {
        Nested chain(*this);  // each member or call puts the chain so far one level lower
        while (true) {
            Pos p = cur_.pos;
            // This condition has to match the branches below, so that each node built here is
            // counted once.
            if (IsPunct(".") || IsPunct("[") || (allowCall && IsPunct("("))) chain.Add(p);
            if (AcceptPunct(".")) {
                if (cur_.type != Tok::Identifier) Unexpected("a property name");
                auto m = std::make_unique<Expr>(ExprKind::Member, p);
                m->a = std::move(e);
                // A dotted name is stored as a String expression, giving a.b the same shape as
                // a["b"]; only the computed flag differs.
                m->b = std::make_unique<Expr>(ExprKind::String, cur_.pos);
                m->b->text = cur_.text;
                Advance();
                e = std::move(m);
            } else if (AcceptPunct("[")) {
                auto m = std::make_unique<Expr>(ExprKind::Member, p);
                m->computed = true;
                m->a = std::move(e);
                m->b = Expression();
                ExpectPunct("]");
                e = std::move(m);
            } else if (allowCall && IsPunct("(")) {
                auto c = std::make_unique<Expr>(ExprKind::Call, p);
                c->a = std::move(e);
                c->list = Arguments();
                e = std::move(c);
            } else {
                return e;
            }
        }
    }

    // Parses the innermost forms: literals, names, groups, function expressions and new. It takes
    // no nesting level itself; groups and lists get theirs by way of Assignment.
    ExprPtr Primary() {
        Pos p = cur_.pos;
        if (cur_.type == Tok::Number) {
            auto e = std::make_unique<Expr>(ExprKind::Number, p);
            e->number = cur_.number;
            Advance();
            return e;
        }
        if (cur_.type == Tok::String) {
            auto e = std::make_unique<Expr>(ExprKind::String, p);
            e->text = cur_.text;
            Advance();
            return e;
        }
        if (AcceptPunct("(")) {
            auto e = Expression();
            ExpectPunct(")");
            return e;
        }
        if (AcceptPunct("[")) {
            auto e = std::make_unique<Expr>(ExprKind::Array, p);
            while (!AcceptPunct("]")) {
                if (IsPunct(",")) {
                    Advance();
                    // A null entry marks an omitted element. In [1,,2] the first comma closes the
                    // element 1 and the second adds the null, giving three entries; in [1,] the
                    // comma only closes the element, giving one.
                    e->list.push_back(nullptr);
                    continue;
                }
                e->list.push_back(Assignment(false));
                if (!IsPunct("]")) ExpectPunct(",");
            }
            return e;
        }
        if (AcceptPunct("{")) {
            auto e = std::make_unique<Expr>(ExprKind::Object, p);
            while (!AcceptPunct("}")) {
                std::string key;
                if (cur_.type == Tok::Identifier || cur_.type == Tok::String) {
                    key = cur_.text;
                } else if (cur_.type == Tok::Number) {
                    key = NumberKey(cur_.number);
                } else {
                    Unexpected("a property name");
                }
                Advance();
                ExpectPunct(":");
                // keys and list grow together, so the key at an index belongs to the value at the
                // same index. Repeated keys are all kept, in source order.
                e->keys.push_back(key);
                e->list.push_back(Assignment(false));
                if (!IsPunct("}")) ExpectPunct(",");
            }
            return e;
        }
        if (cur_.type == Tok::Identifier) {
            const std::string w = cur_.text;
            if (w == "function") {
                Advance();
                auto e = std::make_unique<Expr>(ExprKind::Function, p);
                e->fn = FunctionRest(p, false);
                return e;
            }
            if (w == "new") {
                Advance();
                auto e = std::make_unique<Expr>(ExprKind::New, p);
                // The callee takes member accesses but no calls, so in new A.b(1).c the arguments
                // go to A.b. The finished node returns to Postfix, whose CallOrMember then adds .c
                // to the new object.
                e->a = CallOrMember(NewCallee(), false);
                if (IsPunct("(")) e->list = Arguments();
                return e;
            }
            if (w == "true" || w == "false") {
                auto e = std::make_unique<Expr>(ExprKind::Boolean, p);
                e->number = w == "true" ? 1 : 0;
                Advance();
                return e;
            }
            if (w == "null" || w == "undefined") {
                auto e = std::make_unique<Expr>(w == "null" ? ExprKind::Null : ExprKind::Undefined, p);
                Advance();
                return e;
            }
            // Operators such as typeof are handled in Unary before this point, so a reserved word
            // that gets here cannot start an expression.
            if (Reserved().count(w)) Unexpected("an expression");
            auto e = std::make_unique<Expr>(ExprKind::Identifier, p);
            e->text = w;
            Advance();
            return e;
        }
        Unexpected("an expression");
    }

    // Lets new be stacked: in new new X(1)(2) the inner new takes (1) and the outer one takes (2).
    ExprPtr NewCallee() {
        if (IsWord("new")) {
            Pos p = cur_.pos;
            Advance();
            auto e = std::make_unique<Expr>(ExprKind::New, p);
            e->a = CallOrMember(NewCallee(), false);
            if (IsPunct("(")) e->list = Arguments();
            return e;
        }
        return Primary();
    }

    // Turns a numeric key into text, so 1, 1.0 and 0x1 all name the property "1". The bound of
    // 1e15 keeps the cast to long long within range and the value exact; fractions, larger values
    // and infinity take the printf form.
    static std::string NumberKey(double v) {
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
            return std::to_string(static_cast<long long>(v));
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }

    // Has to be constructed before the constructor body draws the first two tokens from it.
    Lexer lex_;
    Token cur_;
    Token next_;
    // Current level count, changed only through Nested and back at its earlier value once a rule
    // has returned.
    int nesting_ = 0;
};

}  // namespace

// Returns the top-level statements in source order, or an empty vector for a source of only blanks
// and comments. The first error throws, so no partial tree comes back. The parser lives only for
// this call, and its tokens copy their text out of source.
std::vector<StmtPtr> ParseProgram(std::string_view source, const std::string& fileName) {
    Parser parser(source, fileName);
    return parser.Program();
}

}  // namespace tolv::avm1
