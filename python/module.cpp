// The Python module viruzor: the class MirnRobot and its methods.
//
// Each method is a thin adapter: parse the arguments, then run (call.hpp) a body
// that converts the arguments, calls one driver operation and converts the result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "args.hpp"
#include "call.hpp"
#include "errors.hpp"
#include "ops.hpp"
#include "records.hpp"
#include "state.hpp"
#include "viruzor/robot.hpp"

namespace viruzor::python {
namespace {

using robot_behavior::MotionType;
namespace motion = robot_behavior::motion;

// ---------------------------------------------------------------- method bodies

// The parsed arguments of one call, each with its parameter name, the
// method's name for the refusals that name the call, and what the call learns
// for the notes of the exception it may raise.
struct Arguments {
    PyObject* self;
    PyObject* const* values;
    const char* const* names;
    const char* method;
    CallFacts* facts;

    template <class Convert>
    auto get(std::size_t index, Convert convert) const {
        return convert_argument(names[index], values[index], convert);
    }

    // Raises the Exception for a driver failure, keeping its context for the notes.
    PyObject* fail(const robot_behavior::RobotException& error) const { return raise_failure(*facts, error); }
    PyObject* none_or_raise(const robot_behavior::Status& status) const {
        if (!status) return fail(status.error());
        Py_RETURN_NONE;
    }
};

using Body = PyObject* (*)(Robot&, Arguments);

// The driver refuses non-finite numbers itself; asking first lets the refusal
// name the Python method the user called rather than the driver operation.
template <class Call>
PyObject* if_finite(const Arguments& arguments, std::span<const double> values, Call call) {
    if (auto finite = finite_or_refused(arguments.method, values); !finite) return arguments.fail(finite.error());
    return call();
}

PyObject* six_floats(const Six& values) {
    PyObject* list = PyList_New(6);
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* connect(Robot& robot, Arguments arguments) {
    const auto ip = arguments.get(0, to_text);
    if (!ip) return nullptr;
    const auto port = arguments.get(1, to_port);
    if (!port) return nullptr;
    arguments.facts->connect_to = controller_address(*ip, *port);
    robot.connect(*ip, *port);
    Py_RETURN_NONE;
}

PyObject* disconnect(Robot& robot, Arguments) {
    robot.disconnect();
    Py_RETURN_NONE;
}

// move_to, move_to_async, move_rel or move_rel_async with one target of `Kind`.
template <auto Operation, class Kind>
PyObject* move(Robot& robot, Arguments arguments) {
    const auto values = arguments.get(0, to_six);
    if (!values) return nullptr;
    return if_finite(arguments, *values,
                     [&] { return arguments.none_or_raise((robot.*Operation)(MotionType<6>{Kind{*values}})); });
}

template <class Kind>
PyObject* move_path(Robot& robot, Arguments arguments) {
    const auto points = arguments.get(0, to_path);
    if (!points) return nullptr;
    for (std::size_t point = 0; point < points->size(); ++point) {
        if (auto finite = finite_or_refused(arguments.method, (*points)[point], point); !finite)
            return arguments.fail(finite.error());
    }
    std::vector<MotionType<6>> path;
    path.reserve(points->size());
    for (const auto& point : *points) path.emplace_back(Kind{point});
    return arguments.none_or_raise(robot.move_path(std::move(path)));
}

// Both file methods make the same call: the file itself names each target's kind.
PyObject* move_path_from_file(Robot& robot, Arguments arguments) {
    const auto path = arguments.get(0, to_file_path);
    if (!path) return nullptr;
    return arguments.none_or_raise(robot.move_path_from_file(*path));
}

template <auto Read>
PyObject* read(Robot& robot, Arguments arguments) {
    const auto values = (robot.*Read)();
    if (!values) return arguments.fail(values.error());
    return six_floats(*values);
}

// The speed is a percentage of full speed: 0.5 is half a percent, not half speed.
// A value that small is sent as it is, with a warning that says what it sets.
bool warn_if_tiny(double speed) {
    if (!(speed <= 1.0)) return true;
    char* number = PyOS_double_to_string(speed, 'r', 0, 0, nullptr);
    if (!number) return false;
    const int warned = PyErr_WarnFormat(PyExc_UserWarning, 1, "set_speed(%s): %s %% of full speed", number, number);
    PyMem_Free(number);
    return warned == 0;
}

PyObject* set_speed(Robot& robot, Arguments arguments) {
    const auto speed = arguments.get(0, to_float);
    if (!speed) return nullptr;
    return if_finite(arguments, std::span(&*speed, 1), [&]() -> PyObject* {
        if (!warn_if_tiny(*speed)) return nullptr;
        return arguments.none_or_raise(robot.set_speed(*speed));
    });
}

PyObject* version(Robot& robot, Arguments) { return to_str(robot.version()); }

template <auto Operation>
PyObject* act(Robot& robot, Arguments arguments) {
    return arguments.none_or_raise((robot.*Operation)());
}

PyObject* is_moving(Robot& robot, Arguments) { return PyBool_FromLong(robot.is_moving()); }

// `with MirnRobot() as robot:` gives the instance itself.
PyObject* enter_block(Robot&, Arguments arguments) { return Py_NewRef(arguments.self); }

// Leaving the block by an exception while a motion may be running stops the arm
// (the stop's outcome becomes a note of the exception, which goes on unchanged);
// leaving it in any way closes the connection.
PyObject* exit_block(Robot& robot, Arguments arguments) {
    PyObject* exception = arguments.values[1];
    if (arguments.values[0] != Py_None && robot.may_be_moving()) {
        const auto stop = robot.stop_now();
        // Ctrl-C again during the stop: its KeyboardInterrupt is taken off while
        // the note is added, and goes on afterwards.
        PyObject* pending = take_pending();
        if (PyExceptionInstance_Check(exception))
            add_note(exception, "leaving the with block: " + viruzor::stop_note(stop));
        if (pending) restore(pending);
    }
    robot.disconnect();
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_FALSE;
}

// ---------------------------------------------------------------- method table

struct Method {
    const char* name;
    std::array<const char*, 3> parameters;
    std::size_t arity;  // 0: a no-argument method
    Borrow borrow;
    Body body;
    const char* doc;  // the text signature line, "--", then the user documentation
};

constexpr Method with(const char* name, std::initializer_list<const char*> parameters, Body body, const char* doc) {
    Method method{name, {}, parameters.size(), Borrow::exclusive, body, doc};
    std::size_t i = 0;
    for (const char* parameter : parameters) method.parameters[i++] = parameter;
    return method;
}

constexpr Method plain(const char* name, Body body, const char* doc, Borrow borrow = Borrow::exclusive) {
    return Method{name, {}, 0, borrow, body, doc};
}

using Joint = motion::Joint<6>;
using Euler = motion::CartesianEuler;

// The doc texts are user documentation only; parsing follows the parameter
// lists, which differ from the docs on purpose: connect has no default port,
// and the relative moves take `joint` and `pose`, not `joint_rel` and `pose_rel`.
constexpr std::array methods{
    with("connect", {"ip", "port"}, connect,
         "connect(ip, port = 10003)\n--\n\n连接到机器人\nargs:\n   ip: str, 机器人的ip地址\n   port: int, "
         "机器人的端口号"),
    plain("disconnect", disconnect, "disconnect($self)\n--\n\n断开与机器人的连接"),
    with("move_joint", {"joint"}, move<&Robot::move_to, Joint>,
         "move_joint(joint)\n--\n\n以关节角度的方式移动机器人\nargs:\n    joint: List[float], 机器人的关节角度"),
    with(
        "move_joint_async", {"joint"}, move<&Robot::move_to_async, Joint>,
        "move_joint_async(joint)\n--\n\n以关节角度的方式异步移动机器人\nargs:\n  joint: List[float], 机器人的关节角度"),
    with("move_joint_rel", {"joint"}, move<&Robot::move_rel, Joint>,
         "move_joint_rel(joint_rel)\n--\n\n以关节角度的方式相对移动机器人\nargs:\n   joint: List[float], "
         "机器人的关节角度"),
    with("move_joint_rel_async", {"joint"}, move<&Robot::move_rel_async, Joint>,
         "move_joint_rel_async(joint_rel)\n--\n\n以关节角度的方式异步相对移动机器人\nargs:\n joint: List[float], "
         "机器人的关节角度"),
    with("move_linear_with_euler", {"pose"}, move<&Robot::move_to, Euler>,
         "move_linear_with_euler(pose)\n--\n\n以笛卡尔坐标的方式移动机器人\nargs:\n  pose: List[float], "
         "机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    with("move_linear_with_euler_async", {"pose"}, move<&Robot::move_to_async, Euler>,
         "move_linear_with_euler_async(pose)\n--\n\n以笛卡尔坐标的方式异步移动机器人\nargs:\n pose: List[float], "
         "机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    with("move_linear_rel_with_euler", {"pose"}, move<&Robot::move_rel, Euler>,
         "move_linear_rel_with_euler(pose_rel)\n--\n\n以笛卡尔坐标的方式相对移动机器人\nargs:\n pose: List[float], "
         "机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    with("move_linear_rel_with_euler_async", {"pose"}, move<&Robot::move_rel_async, Euler>,
         "move_linear_rel_with_euler_async(pose_rel)\n--\n\n以笛卡尔坐标的方式异步相对移动机器人\nargs:\n pose: "
         "List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    with("move_joint_path", {"joints"}, move_path<Joint>,
         "move_joint_path($self, joints)\n--\n\n以关节坐标移动连续轨迹\nargs:\n joints: List[List[float]], "
         "机器人的关节角度"),
    with("move_joint_path_from_file", {"path"}, move_path_from_file,
         "move_joint_path_from_file($self, path)\n--\n\n从文件中读取，并以关节坐标移动连续轨迹\nargs:n\n  path: str, "
         "文件路径"),
    with("move_linear_path_with_euler", {"poses"}, move_path<Euler>,
         "move_linear_path_with_euler($self, poses)\n--\n\n以笛卡尔坐标移动连续轨迹\nargs:\n  poses: "
         "List[List[float]], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    with("move_linear_path_with_euler_from_file", {"path"}, move_path_from_file,
         "move_linear_path_with_euler_from_file($self, path)\n--\n\n从文件中读取，并以笛卡尔坐标移动连续轨迹\nargs:\n  "
         "path: str, 文件路径"),
    plain("read_joint", read<&Robot::read_joint>,
          "read_joint($self)\n--\n\n获取机器人的关节角度\nreturn:\n  List[float], 机器人的关节角度"),
    plain("read_joint_vel", read<&Robot::read_joint_vel>,
          "read_joint_vel($self)\n--\n\n获取机器人的关节速度\nreturn:\n List[float], 机器人的关节速度"),
    plain("read_cartesian_euler", read<&Robot::read_cartesian_euler>,
          "read_cartesian_euler($self)\n--\n\n获取机器人的笛卡尔坐标\nreturn:\n List[float], "
          "机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    plain("read_cartesian_vel", read<&Robot::read_cartesian_vel>,
          "read_cartesian_vel($self)\n--\n\n获取机器人的笛卡尔速度\nreturn:\n List[float], 机器人的笛卡尔速度"),
    with("set_speed", {"speed"}, set_speed, "set_speed($self, speed)\n--\n\n设置运动速度\nargs:\n  speed: float, 速度"),
    plain("version", version, "version($self)\n--\n\n", Borrow::shared),
    plain("init", act<&Robot::init>, "init($self)\n--\n\n机器人对象初始化"),
    plain("shutdown", act<&Robot::shutdown>, "shutdown($self)\n--\n\n机器人对象关闭"),
    plain("enable", act<&Robot::enable>, "enable($self)\n--\n\n机器人使能"),
    plain("disable", act<&Robot::disable>, "disable($self)\n--\n\n机器人去使能"),
    plain("stop", act<&Robot::stop>, "stop($self)\n--\n\n机器人停止"),
    plain("resume", act<&Robot::resume>, "resume($self)\n--\n\n机器人恢复"),
    plain("emergency_stop", act<&Robot::emergency_stop>, "emergency_stop($self)\n--\n\n机器人急停"),
    plain("clear_emergency_stop", act<&Robot::clear_emergency_stop>,
          "clear_emergency_stop($self)\n--\n\n清除机器人急停"),
    plain("is_moving", is_moving, "is_moving($self)\n--\n\n"),
    plain("__enter__", enter_block, "__enter__($self)\n--\n\nReturns the instance itself."),
    with("__exit__", {"exc_type", "exc_value", "traceback"}, exit_block,
         "__exit__($self, exc_type, exc_value, traceback)\n--\n\nStops the arm if the block is left by an exception "
         "while a motion may be running, then disconnects."),
};

// Parses nothing more: the entries below have parsed the arguments.
PyObject* run(PyObject* self, const Method& method, PyObject* const* values) {
    return run(self, method.name, method.borrow, [&](Robot& robot, CallFacts& facts) {
        return method.body(robot, Arguments{self, values, method.parameters.data(), method.name, &facts});
    });
}

template <std::size_t I>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const Method& method = methods[I];
    std::array<PyObject*, method.parameters.size()> values{};
    if (!parse_arguments(method.name, std::span(method.parameters.data(), method.arity), args, nargs, kwnames,
                         values.data()))
        return nullptr;
    return run(self, method, values.data());
}

template <std::size_t I>
PyObject* plain_entry(PyObject* self, PyObject*) {
    return run(self, methods[I], nullptr);
}

template <std::size_t I>
PyMethodDef method_def() {
    constexpr const Method& method = methods[I];
    if constexpr (method.arity > 0)
        return {method.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<I>)),
                METH_FASTCALL | METH_KEYWORDS, method.doc};
    else return {method.name, &plain_entry<I>, METH_NOARGS, method.doc};
}

PyMethodDef* method_table() {
    static auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PyMethodDef, sizeof...(I) + 1>{method_def<I>()..., PyMethodDef{nullptr, nullptr, 0, nullptr}};
    }(std::make_index_sequence<methods.size()>{});
    return table.data();
}

// ---------------------------------------------------------------- type slots

bool signal_pending() { return PyErr_CheckSignals() != 0; }

PyObject* robot_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!parse_no_arguments("__new__", args, kwargs)) return nullptr;
    const ModuleState* state = state_of(type);
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    RobotObject* object = as_robot(self);
    try {
        auto* robot = new (object->storage) Robot();
        // Ctrl-C during a blocking wait: the driver asks this between polls,
        // sends the stop command and throws Interrupted.
        robot->set_interrupt_check(signal_pending);
    } catch (...) {
        type->tp_free(self);  // the driver was never built: no dealloc
        Py_DECREF(type);
        return raise_current_exception(state->panic_type);
    }
    std::construct_at(&object->borrow, 0);
    return self;
}

void robot_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Closes an open socket as it is: no shutdown, no command to the controller.
    std::destroy_at(&as_robot(self)->robot());
    std::destroy_at(&as_robot(self)->borrow);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* robot_repr(PyObject* self) {
    const BorrowGuard borrow(as_robot(self)->borrow, Borrow::shared);
    if (!borrow) return nullptr;
    return PyUnicode_FromString("MirnRobot");
}

// "MirnRobot" + "()" + "\n--\n\n" + the documentation: Python shows the text
// signature "()" and the rest as the class doc.
constexpr char class_doc[] = "MirnRobot()\n--\n\n# MirnRobot\nnew(ip: str) -> PyMirnRobot";

PyGetSetDef getset[] = {
    {"ops", &operations_of, nullptr,
     "Every operation of the controller's command table, through the driver: robot.ops.state_read_act_pos().", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* new_robot_type(PyObject* module) {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(robot_new)},
        {Py_tp_repr, reinterpret_cast<void*>(robot_repr)},
        {Py_tp_dealloc, reinterpret_cast<void*>(robot_dealloc)},
        {Py_tp_doc, const_cast<char*>(class_doc)},
        {Py_tp_methods, method_table()},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // No base-type flag: MirnRobot cannot be subclassed. No GC, dict or weak references.
    // The dotted name gives the class its __module__; the type's own name then
    // drops the prefix, so that it reads "MirnRobot".
    static PyType_Spec type_description{"viruzor.MirnRobot", static_cast<int>(sizeof(RobotObject)), 0,
                                        Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromModuleAndSpec(module, &type_description, nullptr);
    if (!type) return nullptr;
    PyObject* name = PyUnicode_FromString("MirnRobot");
    const bool renamed = name && PyObject_SetAttrString(type, "__name__", name) == 0;
    Py_XDECREF(name);
    if (!renamed) Py_CLEAR(type);
    return type;
}

// ---------------------------------------------------------------- module

ModuleState& state_of_module(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    int failed = 0;
    if (state)
        state->for_each_object([&](PyObject* object) {
            if (object && !failed) failed = visit(object, arg);
        });
    return failed;
}

int clear_module(PyObject* module) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state) state->for_each_object([](PyObject*& object) { Py_CLEAR(object); });
    return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef module_def{
    PyModuleDef_HEAD_INIT, "viruzor",    "",          sizeof(ModuleState), nullptr, nullptr,
    traverse_module,       clear_module, free_module,
};

// Adds the class and the module's __all__.
bool add_class(PyObject* module, PyObject* type) {
    PyObject* all = PyList_New(0);
    if (!all) return false;
    PyObject* name = PyUnicode_FromString("MirnRobot");
    const bool added = name && PyList_Append(all, name) == 0 && PyModule_AddObjectRef(module, "__all__", all) == 0;
    Py_XDECREF(name);
    Py_DECREF(all);
    return added && PyModule_AddObjectRef(module, "MirnRobot", type) == 0;
}

// The package's version, the number in version()'s text.
bool add_version(PyObject* module) {
    PyObject* version = to_str(version_number);
    const bool added = version && PyModule_AddObjectRef(module, "__version__", version) == 0;
    Py_XDECREF(version);
    return added;
}

// Fills the module's state and its attributes; false with an exception set when it cannot.
bool fill_module(PyObject* module) {
    ModuleState& state = state_of_module(module);
    state.panic_type = new_panic_exception_type();
    if (!state.panic_type) return false;
    state.robot_type = new_robot_type(module);
    if (!state.robot_type || !add_class(module, state.robot_type) || !add_version(module)) return false;
    state.operations_type = new_operations_type(module);
    return state.operations_type && PyModule_AddObjectRef(module, "Operations", state.operations_type) == 0 &&
           add_records(module, state);
}

// Single-phase initialisation: it runs with the GIL held and under the
// interpreter's import lock for this module. A second import (after `del
// sys.modules["viruzor"]`) gets the same module, which the interpreter keeps by
// its definition. The module belongs to the main interpreter: a sub-interpreter
// is refused before it touches it, whether it imports the module before the main
// interpreter does or after.
PyObject* init_module() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "viruzor does not support sub-interpreters: it can only be imported in the main interpreter");
        return nullptr;
    }
    if (PyObject* existing = PyState_FindModule(&module_def)) return Py_NewRef(existing);
    PyObject* module = PyModule_Create2(&module_def, 1013);
    if (!module) return nullptr;
#ifdef Py_GIL_DISABLED
    if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
#endif
    if (!fill_module(module)) Py_CLEAR(module);
    return module;
}

}  // namespace

ModuleState* state_of(PyTypeObject* type) noexcept {
    PyObject* module = PyType_GetModuleByDef(type, &module_def);
    if (!module) {
        PyErr_Clear();
        return nullptr;
    }
    return &state_of_module(module);
}

}  // namespace viruzor::python

PyMODINIT_FUNC PyInit_viruzor() { return viruzor::python::init_module(); }
