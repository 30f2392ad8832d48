// A small AVM1 interpreter for the tests: runs compiled action bytes with
// plain script semantics, so a test can check what code does rather than
// which bytes it is. It is strict where the compiler could go wrong: stack
// underflow, a branch out of its block, values left on the stack after a
// frame script or function, an action newer than the SWF version, an
// unknown action or a runaway loop all throw MachineFault.
// Names are enumerated newest first, as players do. Unlike SWF 5 and 6
// players, names are case-sensitive and undefined converts to "undefined";
// the test scripts do not depend on either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TolvTesting {

struct MachineFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Object;
using ObjectPtr = std::shared_ptr<Object>;
class Machine;

struct Value {
    enum Type { Undefined, Null, Bool, Number, String, Obj } type = Undefined;
    bool b = false;
    double n = 0;
    std::string s;
    ObjectPtr o;

    static Value Num(double v) {
        Value r;
        r.type = Number;
        r.n = v;
        return r;
    }
    static Value Str(std::string v) {
        Value r;
        r.type = String;
        r.s = std::move(v);
        return r;
    }
    static Value Boolean(bool v) {
        Value r;
        r.type = Bool;
        r.b = v;
        return r;
    }
    static Value Of(ObjectPtr p) {
        Value r;
        r.type = Obj;
        r.o = std::move(p);
        return r;
    }
};

using Native = std::function<Value(Machine&, const Value& self, std::vector<Value>& args)>;

struct Function {
    std::vector<std::string> params;
    std::size_t start = 0, end = 0;
    std::vector<ObjectPtr> scope;  // captured at definition
    Native native;
};

struct Object {
    std::vector<std::pair<std::string, Value>> props;  // in insertion order
    bool isArray = false;
    std::shared_ptr<Function> fn;

    Value* Find(const std::string& name);
    void Set(const std::string& name, const Value& v);
    bool Remove(const std::string& name);
    std::size_t Length();
};

class Machine {
public:
    explicit Machine(int swfVersion = 5);
    ~Machine();  // breaks the reference cycles between scopes and functions
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs one frame script (copied: functions it defines stay callable).
    // Throws MachineFault on any fault.
    void Run(const std::vector<std::uint8_t>& code);

    // Root timeline variables (the outermost scope).
    Value Get(const std::string& name);
    void Set(const std::string& name, const Value& v) { root->Set(name, v); }
    // Registers a native global function.
    void Define(const std::string& name, Native fn);

    static std::string ToString(const Value& v);
    static double ToNumber(const Value& v);
    static bool ToBoolean(const Value& v);

    ObjectPtr root;
    std::vector<std::string> traces;  // trace() output
    std::vector<std::string> events;  // timeline, URL and clip actions, as text
    std::uint64_t stepLimit = 200000;

    ObjectPtr NewArray(const std::vector<Value>& items);
    ObjectPtr Make();  // every object of the run is made here
    Value Call(const Value& fn, const Value& self, std::vector<Value>& args);

private:
    struct Context {
        std::vector<ObjectPtr> scope;  // outermost first
        Value self;
        bool inFunction = false;
    };
    struct Outcome {
        bool returned = false;
        Value value;
    };

    Outcome Execute(std::size_t start, std::size_t end, Context& cx);
    Value Pop();
    void Push(Value v) { stack_.push_back(std::move(v)); }
    Value GetVariable(const std::string& name, Context& cx);
    void SetVariable(const std::string& name, const Value& v, Context& cx);
    Value GetMember(const Value& obj, const std::string& key);
    void SetMember(const Value& obj, const std::string& key, const Value& v);
    std::vector<Value> PopArgs();
    bool Equals(const Value& a, const Value& b);

    std::vector<std::weak_ptr<Object>> made_;
    int version_;
    std::vector<std::uint8_t> code_;  // kept: functions defined by a run outlive it
    std::vector<Value> stack_;
    Value registers_[4];
    std::uint64_t steps_ = 0;
};

}  // namespace TolvTesting
