/*
 * Builds the Python class Operations, reached as `robot.ops`, with one method per command listed
 * in viruzor/commands.def, each sending that one command through the driver. For each command,
 * Operation<C> works out at compile time the parameter names from the command's argument type,
 * moves a leading u8 robot index into an optional keyword, and builds the method's doc.
 * call_operation parses the Python arguments and converts them into the command's argument. It
 * then runs the driver call under an exclusive borrow of the owning MirnRobot and converts the
 * reply. Each read of the getter operations_of makes a new Operations object that holds a
 * reference to its robot.
 */
#include "ops.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "args.hpp"
#include "call.hpp"
#include "constant_text.hpp"
#include "convert.hpp"
#include "viruzor/shape.hpp"

namespace viruzor::python {
namespace {

// The robot reference is taken in operations_of and released in operations_dealloc.
struct OperationsObject {
    PyObject_HEAD
    PyObject* robot;  // the MirnRobot whose operations these are
};

OperationsObject* as_operations(PyObject* self) noexcept { return reinterpret_cast<OperationsObject*>(self); }

// ---- parameters ------------------------------------------------------------------

// The fields of an argument: none, the argument itself, or a tuple's members.
template <class A>
struct FieldsOf {
    using type = std::tuple<A>;
};
// A Unit argument has no fields, so the operation takes no parameters.
template <>
struct FieldsOf<Unit> {
    using type = std::tuple<>;
};
// Each member of a tuple argument becomes one field, and so one parameter.
template <class... Ts>
struct FieldsOf<std::tuple<Ts...>> {
    using type = std::tuple<Ts...>;
};

template <class A>
inline constexpr bool is_tuple = false;
template <class... Ts>
inline constexpr bool is_tuple<std::tuple<Ts...>> = true;

template <class Fields>
inline constexpr bool leads_with_u8 = false;
template <class... Ts>
inline constexpr bool leads_with_u8<std::tuple<U8, Ts...>> = true;

// For a non-tuple argument only index 0 is ever asked for, and it gives the argument itself.
template <std::size_t I, class A>
auto& field(A& argument) {
    if constexpr (is_tuple<A>) return std::get<I>(argument);
    else return argument;
}

// A parameter's name: a record's name in snake case ("way_point_ex"), else a
// plain word for its type, numbered when the type comes more than once.
struct Name {
    // Zero-initialised, so each name ends in a NUL while it stays under 32 characters; parameters
    // hands text.data() out as a C string.
    std::array<char, 32> text{};
    std::size_t size = 0;

    constexpr void append(char c) { text[size++] = c; }
    constexpr std::string_view view() const { return {text.data(), size}; }
};

// Each capital after the first character starts a new word: "WayPointEx" gives w, _p, _e and
// becomes "way_point_ex". Lowercase words such as "flag" pass unchanged.
constexpr Name snake_case(std::string_view camel) {
    Name name;
    for (std::size_t i = 0; i < camel.size(); ++i) {
        const char c = camel[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i != 0) name.append('_');
        name.append(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name;
}

template <class T>
constexpr Name word_for() {
    // A type with no case here fails the static_assert, so a new parameter type must get a word
    // before it compiles.
    if constexpr (Record<T>) return snake_case(T::record_name);
    else if constexpr (std::is_same_v<T, bool>) return snake_case("flag");
    else if constexpr (std::is_same_v<T, U8> || std::is_same_v<T, U16>) return snake_case("number");
    else if constexpr (std::is_same_v<T, F64>) return snake_case("value");
    else if constexpr (std::is_same_v<T, Text>) return snake_case("name");
    else if constexpr (std::is_same_v<T, Pose>) return snake_case("values");
    else if constexpr (std::is_same_v<T, ServoRows>) return snake_case("rows");
    else static_assert(sizeof(T) == 0, "a parameter type without a word for its name");
}

template <class... Ts>
constexpr auto names_for(std::tuple<Ts...>*) {
    // Example: types (F64, U8, F64) give the words value, number, value, which become value1,
    // number, value2. A word that appears once keeps no digit.
    std::array<Name, sizeof...(Ts)> names{word_for<Ts>()...};
    // The comparisons use this unnumbered copy, because a name that already has its digit would no
    // longer match the later equal words.
    const auto words = names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::size_t same = 0;
        std::size_t ordinal = 0;
        for (std::size_t j = 0; j < words.size(); ++j) {
            if (words[j].view() != words[i].view()) continue;
            ++same;
            if (j <= i) ++ordinal;
        }
        if (same > 1) names[i].append(static_cast<char>('0' + ordinal));
    }
    return names;
}

// Declared only for decltype: it names the tuple of Tuple's elements from First on.
template <class Tuple, std::size_t First, std::size_t... I>
auto tail_of(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<First + I, Tuple>...>;

inline constexpr std::string_view ops_prefix = "ops.";

// Everything about one operation that its Python method needs, from the table.
template <Command C>
struct Operation {
    using Traits = CommandTraits<C>;
    using Argument = typename Traits::argument;
    using Reply = typename Traits::reply;
    using Fields = typename FieldsOf<Argument>::type;
    static constexpr std::size_t field_count = std::tuple_size_v<Fields>;
    // The box commands' fields have no meaning the controller's table gives: all
    // of them are parameters. Every other command's leading u8 is the robot index.
    static constexpr bool box = Traits::name.starts_with("box_");
    // Example: fields (U8, F64, F64) of a non-box command give indexed, first = 1, count = 2, and
    // parameters value1 and value2. A box_ command with (U8, U8) keeps both as number1 and
    // number2.
    static constexpr bool indexed = !box && leads_with_u8<Fields>;
    static constexpr std::size_t first = indexed ? 1 : 0;
    static constexpr std::size_t count = field_count - first;
    using Parameters = decltype(tail_of<Fields, first>(std::make_index_sequence<count>{}));
    static constexpr auto names = names_for(static_cast<Parameters*>(nullptr));
    // The pointers point into the static names, so they stay valid for the program's life.
    static constexpr auto parameters = [] {
        std::array<const char*, count> pointers{};
        for (std::size_t i = 0; i < count; ++i) pointers[i] = names[i].text.data();
        return pointers;
    }();
    using Method = Joined<ops_prefix, Traits::name>;

    // Converts the parsed arguments into the command's argument.
    static bool fill(Argument& argument, PyObject* const* values, PyObject* index, const ModuleState& state) {
        // Without a robot_index keyword, index is null and field 0 keeps the 0 of call_operation's
        // value-initialised argument, as the doc promises.
        if constexpr (indexed) {
            if (index && !(Convert<U8>::from(index, field<0>(argument), state) ||
                           refused_at("%s: argument 'robot_index'", Method::c_str)))
                return false;
        }
        // The && fold stops at the first field that fails, so later fields are not converted.
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ((Convert<std::tuple_element_t<I, Parameters>>::from(values[I], field<first + I>(argument), state) ||
                     refused_at("%s: argument '%s'", Method::c_str, parameters[I])) &&
                    ...);
        }(std::make_index_sequence<count>{});
    }

    // "name($self, load, *, robot_index=0)\n--\n\n" and what the operation sends and gives.
    static std::string doc() {
        std::string text(Traits::name);
        text += "($self";
        for (const char* parameter : parameters) text.append(", ").append(parameter);
        if (indexed) text += ", *, robot_index=0";
        text += ")\n--\n\n";
        text.append(wire_name(C)).append(" (").append(kind_name(Traits::kind)).append("): ");
        text.append(Shape<Argument>::text()).append(" -> ").append(Shape<Reply>::text());
        if (indexed) text += "; robot_index is the leading u8 (0, as the driver sends)";
        if (box) text += "; the controller's table gives these fields no meaning: they are sent as given";
        return text + '.';
    }
};

template <Command C>
PyObject* call_operation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Op = Operation<C>;
    // The extra slot gives data() real storage even when the operation has no parameters.
    std::array<PyObject*, Op::count + 1> values{};
    PyObject* index = nullptr;
    // Parsing is skipped only when there is nothing to parse. A call that passes arguments to a
    // parameterless operation still goes through the parser, which refuses them.
    if ((nargs != 0 || kwnames || Op::count != 0) &&
        !parse_arguments(Op::Method::c_str, std::span(Op::parameters.data(), Op::count), args, nargs, kwnames,
                         values.data(), Op::indexed ? "robot_index" : nullptr, &index))
        return nullptr;
    const ModuleState* state = state_of(Py_TYPE(self));
    typename Op::Argument argument{};
    if (!state || !Op::fill(argument, values.data(), index, *state)) return nullptr;
    // The borrow and the driver are those of the MirnRobot that the object holds, so an ops call
    // and a MirnRobot method cannot run on the same robot at once.
    return run(as_operations(self)->robot, Op::Method::c_str, Borrow::exclusive,
               [&](Robot& robot, CallFacts& facts) -> PyObject* {
                   // The ops-prefixed name is passed so the driver's failures name the Python
                   // method.
                   auto result = robot.template operation<C>(argument, Op::Method::view);
                   if (!result) return raise_failure(facts, result.error());
                   if constexpr (std::is_same_v<typename Op::Reply, Unit>) Py_RETURN_NONE;
                   else return to_python(*result, *state);
               });
}

PyMethodDef* method_table() {
    // Built once and kept static, because the table below stores c_str() pointers into these
    // strings. Both expansions of commands.def walk the commands in the same order, so docs[i]
    // belongs to methods[i].
    static const auto docs = [] {
        std::array<std::string, operation_count> texts;
        std::size_t i = 0;
#define COMMAND(operation, Wire, Argument, Reply, Kind) texts[i++] = Operation<Command::Wire>::doc();
#include "viruzor/commands.def"
        return texts;
    }();
    static auto table = [] {
        // The extra entry stays value-initialised and ends the table.
        std::array<PyMethodDef, operation_count + 1> methods{};
        std::size_t i = 0;
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    methods[i] = {CommandTraits<Command::Wire>::name.data(), \
                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_operation<Command::Wire>)), \
                  METH_FASTCALL | METH_KEYWORDS, docs[i].c_str()}; \
    ++i;
#include "viruzor/commands.def"
        return methods;
    }();
    return table.data();
}

void operations_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(as_operations(self)->robot);
    type->tp_free(self);
    // Instances of a heap type hold a reference to their type, released here after the memory is
    // freed.
    Py_DECREF(type);
}

constexpr char operations_doc[] =
    "Every operation of the controller's command table, each one command through the driver: "
    "robot.ops.<operation>(...). Arguments and results are Python numbers, lists, and the record "
    "types of viruzor.records.";

}  // namespace

PyObject* new_operations_type(PyObject* module) {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&operations_dealloc)},
        {Py_tp_doc, const_cast<char*>(operations_doc)},
        {Py_tp_methods, method_table()},
        {0, nullptr},
    };
    // Only `robot.ops` makes one: the class cannot be called or subclassed. It
    // holds only its MirnRobot, which holds no Python object: no cycle, no GC.
    static PyType_Spec type_description{"viruzor.Operations", static_cast<int>(sizeof(OperationsObject)), 0,
                                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    // The static slots point at the one static method table, so each creation of the type shares
    // it.
    return PyType_FromModuleAndSpec(module, &type_description, nullptr);
}

PyObject* operations_of(PyObject* robot, void*) {
    const ModuleState* state = state_of(Py_TYPE(robot));
    // Without the module's state or its Operations type, the getter raises TypeError instead of
    // building an object.
    if (!state || !state->operations_type) return PyErr_Format(PyExc_TypeError, "the viruzor module is gone");
    auto* type = reinterpret_cast<PyTypeObject*>(state->operations_type);
    // tp_alloc zero-fills the object, so robot stays null if the allocation fails before it is
    // set.
    PyObject* self = type->tp_alloc(type, 0);
    if (self) as_operations(self)->robot = Py_NewRef(robot);
    return self;
}

}  // namespace viruzor::python
