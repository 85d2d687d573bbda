/*
 * Builds one Python heap type per record of the command table. Each instance is a PyObject header
 * followed by one PyObject* slot per member, in wire order. record_new converts call arguments
 * into the C++ record R and hands it to record_object. Traverse, clear, dealloc and compare work
 * out the slot count from tp_basicsize, so one copy of each serves every record type. add_records
 * creates the viruzor.records module and adds the types in TableRecords order, storing each type
 * and its interned name tuple in ModuleState.
 */
#include "records.hpp"

#include <structmember.h>

#include <array>
#include <cstddef>
#include <string>

#include "constant_text.hpp"
#include "convert.hpp"
#include "viruzor/shape.hpp"

namespace viruzor::python {
namespace {

inline constexpr std::string_view records_module = "viruzor.records";
inline constexpr std::string_view dot = ".";

// Creates a record of R from a call: positional arguments in wire order, keywords by name.
template <Record R>
PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // state_of gives nullptr for a type not made by this module, so the error is raised here
    // instead of reading a missing state.
    const ModuleState* state = state_of(type);
    if (!state) return PyErr_Format(PyExc_TypeError, "%s: the module is gone", c_text(R::record_name));
    // Value-initialized, so any member that no argument names keeps R's default.
    R value{};
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    // Too many positionals are refused before anything is converted: for a 3-member record, 4
    // arguments give the TypeError.
    if (given > static_cast<Py_ssize_t>(member_count<R>))
        return PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)",
                            c_text(R::record_name), member_count<R>, given);
    // Positional i fills member i. On failure, the comma expression calls refused_at with the
    // record's name and then returns nullptr.
    for (Py_ssize_t i = 0; i < given; ++i)
        if (!convert_member(value, static_cast<std::size_t>(i), PyTuple_GET_ITEM(args, i), *state))
            return refused_at("%s", c_text(R::record_name)), nullptr;
    if (kwargs) {
        PyObject* items = PyDict_Items(kwargs);
        if (!items) return nullptr;
        // The callback handles a keyword that names no member: it sets the TypeError and returns
        // false, which stops the conversion.
        const bool converted = convert_items(value, items, *state, [&](PyObject* name) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", c_text(R::record_name), name);
            return false;
        });
        Py_DECREF(items);
        if (!converted) return refused_at("%s", c_text(R::record_name)), nullptr;
        // Duplicates are checked after the keywords are converted, so the record is never built:
        // Load(1.5, mass=2.0) fills member 0 twice and raises "multiple values for argument
        // 'mass'".
        for (Py_ssize_t i = 0; i < given; ++i) {
            if (PyDict_GetItemString(kwargs, c_text(R::member_names[static_cast<std::size_t>(i)])))
                return PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                                    c_text(R::record_name), c_text(R::member_names[static_cast<std::size_t>(i)]));
        }
    }
    return record_object(value, *state);
}

int record_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    const auto count = (Py_TYPE(self)->tp_basicsize - sizeof(PyObject)) / sizeof(PyObject*);
    for (std::size_t i = 0; i < count; ++i) Py_VISIT(record_fields(self)[i]);
    return 0;
}

int record_clear(PyObject* self) {
    const auto count = (Py_TYPE(self)->tp_basicsize - sizeof(PyObject)) / sizeof(PyObject*);
    // Py_CLEAR nulls each slot before dropping its reference, so code run by a release never sees
    // a dangling field.
    for (std::size_t i = 0; i < count; ++i) Py_CLEAR(record_fields(self)[i]);
    return 0;
}

void record_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The object is untracked first, so the collector never traverses it while its fields are
    // being cleared.
    PyObject_GC_UnTrack(self);
    record_clear(self);
    // The type is released only after tp_free, because tp_free is read from it and the instance
    // kept it alive until now.
    type->tp_free(self);
    Py_DECREF(type);
}

// "Load(mass=1.5, center=[0.0, 0.0, 0.1])": the call that makes the same record.
template <Record R>
PyObject* record_repr(PyObject* self) {
    const int entered = Py_ReprEnter(self);
    // A positive result means this record is already being printed further up (it contains
    // itself), so "Name(...)" replaces endless recursion. A negative result is an error.
    if (entered != 0) return entered > 0 ? PyUnicode_FromFormat("%s(...)", c_text(R::record_name)) : nullptr;
    PyObject* text = PyUnicode_FromFormat("%s(", c_text(R::record_name));
    // A failed part makes PyUnicode_AppendAndDel leave text null, which ends the loop and skips
    // the closing parenthesis.
    for (std::size_t i = 0; text && i < member_count<R>; ++i) {
        PyObject* part =
            PyUnicode_FromFormat("%s%s=%R", i == 0 ? "" : ", ", c_text(R::member_names[i]), record_fields(self)[i]);
        PyUnicode_AppendAndDel(&text, part);
    }
    if (text) PyUnicode_AppendAndDel(&text, PyUnicode_FromString(")"));
    // ReprLeave pairs with the successful ReprEnter even when building the text failed.
    Py_ReprLeave(self);
    return text;
}

// Equal when of the same record type with equal fields.
PyObject* record_compare(PyObject* self, PyObject* other, int op) {
    // Only == and != between objects of exactly the same type are handled. Other operators or
    // types return NotImplemented so Python falls back.
    if ((op != Py_EQ && op != Py_NE) || !Py_IS_TYPE(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
    const auto count = (Py_TYPE(self)->tp_basicsize - sizeof(PyObject)) / sizeof(PyObject*);
    bool equal = true;
    // Stops at the first unequal field. An error from a field's own comparison propagates as
    // nullptr.
    for (std::size_t i = 0; equal && i < count; ++i) {
        const int same = PyObject_RichCompareBool(record_fields(self)[i], record_fields(other)[i], Py_EQ);
        if (same < 0) return nullptr;
        equal = same == 1;
    }
    // Comparing equal with the operator gives both answers: equal fields under != yield False.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

template <Record R>
PyObject* record_to_dict(PyObject* self, PyObject*) {
    const ModuleState* state = state_of(Py_TYPE(self));
    if (!state) return PyErr_Format(PyExc_TypeError, "%s: the module is gone", c_text(R::record_name));
    // The keys are the interned names cached in the state, so no strings are made per call.
    PyObject* names = state->field_names[record_index<R>];
    PyObject* dict = PyDict_New();
    // A failed insert clears dict, which ends the loop and returns nullptr with the error set.
    for (std::size_t i = 0; dict && i < member_count<R>; ++i) {
        if (PyDict_SetItem(dict, PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i)), record_fields(self)[i]) < 0)
            Py_CLEAR(dict);
    }
    return dict;
}

template <Record R>
struct RecordType {
    // Built at compile time: one read-only T_OBJECT_EX entry per member, at the same offset as its
    // slot, and a zeroed final entry as the sentinel. T_OBJECT_EX raises AttributeError for a null
    // slot.
    static constexpr auto members = [] {
        std::array<PyMemberDef, member_count<R> + 1> table{};
        for (std::size_t i = 0; i < member_count<R>; ++i)
            table[i] =
                PyMemberDef{c_text(R::member_names[i]), T_OBJECT_EX,
                            static_cast<Py_ssize_t>(sizeof(PyObject) + i * sizeof(PyObject*)), READONLY, nullptr};
        return table;
    }();
    static inline PyMethodDef methods[] = {
        {"to_dict", &record_to_dict<R>, METH_NOARGS, "to_dict($self)\n--\n\nThe fields by name, in wire order."},
        {nullptr, nullptr, 0, nullptr},
    };
    static inline PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&record_new<R>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(&record_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&record_clear)},
        {Py_tp_repr, reinterpret_cast<void*>(&record_repr<R>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&record_compare)},
        {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        {Py_tp_members, const_cast<PyMemberDef*>(members.data())},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE the type cannot be subclassed. Garbage collection is enabled
    // because fields may hold any objects.
    static inline PyType_Spec type_description{Joined<records_module, dot, R::record_name>::c_str,
                                               static_cast<int>(sizeof(PyObject) + member_count<R> * sizeof(PyObject*)),
                                               0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
};

// The member names as interned str, the type's __match_args__ and to_dict's keys.
template <Record R>
PyObject* field_names() {
    // On failure the partly filled tuple is released. Its unset items are still null.
    PyObject* names = PyTuple_New(static_cast<Py_ssize_t>(member_count<R>));
    for (std::size_t i = 0; names && i < member_count<R>; ++i) {
        PyObject* name = PyUnicode_InternFromString(c_text(R::member_names[i]));
        if (!name) Py_CLEAR(names);
        else PyTuple_SET_ITEM(names, static_cast<Py_ssize_t>(i), name);
    }
    return names;
}

template <Record R>
bool add_record(PyObject* module, PyObject* namespace_module, ModuleState& state) {
    // These are references into the state, so whatever was created is stored even if a later step
    // fails.
    PyObject*& type = state.record_types[record_index<R>];
    PyObject*& names = state.field_names[record_index<R>];
    names = field_names<R>();
    if (!names) return false;
    // Tying the type to `module` lets state_of reach the module state from the type.
    type = PyType_FromModuleAndSpec(module, &RecordType<R>::type_description, nullptr);
    if (!type) return false;
    PyObject* doc = to_str(Shape<R>::text());
    const bool described = doc && PyObject_SetAttrString(type, "__doc__", doc) == 0 &&
                           PyObject_SetAttrString(type, "__match_args__", names) == 0;
    Py_XDECREF(doc);
    // PyModule_AddObjectRef takes its own reference, so the state's reference stays owned by the
    // state.
    return described && PyModule_AddObjectRef(namespace_module, c_text(R::record_name), type) == 0;
}

template <class... Rs>
bool add_all(PyObject* module, PyObject* namespace_module, ModuleState& state, TypeList<Rs...>) {
    // The && fold stops at the first record that fails, leaving the later slots unset.
    return (add_record<Rs>(module, namespace_module, state) && ...);
}

}  // namespace

bool add_records(PyObject* module, ModuleState& state) {
    state.records = PyModule_New(c_text(records_module));
    if (!state.records) return false;
    PyObject* doc = PyUnicode_FromString("The controller's records, as robot.ops takes and gives them.");
    const bool documented = doc && PyModule_AddObjectRef(state.records, "__doc__", doc) == 0;
    Py_XDECREF(doc);
    if (!documented || !add_all(module, state.records, state, TableRecords{})) return false;
    // `import viruzor.records` and `from viruzor.records import Load` find it there.
    PyObject* modules = PyImport_GetModuleDict();
    // sys.modules and the attribute each take their own reference. The state keeps the one from
    // PyModule_New.
    return PyDict_SetItemString(modules, c_text(records_module), state.records) == 0 &&
           PyModule_AddObjectRef(module, "records", state.records) == 0;
}

}  // namespace viruzor::python
