// The Python module zr._zr: the client, data files, index files and their
// indexes over zr.hpp and the C calls, records decoded through the data file's
// field table into Python values. The Python package zr (python/zr) adds what
// is plain Python on top: retry_locked and the pandas conversions.
//
// Every library call is made with the interpreter's lock released, under a
// mutex of its client handle: a handle belongs to one thread at a time, and a
// thread that waits on a file lock lets the other Python threads run.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structmember.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "zr.hpp"

namespace py = pybind11;

namespace {

// ---- Errors ----

// The exception classes, made in Python at import (zr.Error and its subclasses).
py::object g_error, g_locked, g_changed;

// The class follows the C++ type, with g_error for errors that are neither locked nor changed. The
// instance is made with the four values Error.__init__ takes, in its order: message, status, call,
// errno. Python objects are touched here, so the interpreter's lock must be held; a failing
// library call gets here once call() has unwound and taken it back.
[[noreturn]] void throw_py(const zr::error& e) {
    py::object cls = dynamic_cast<const zr::locked_error*>(&e)    ? g_locked
                     : dynamic_cast<const zr::changed_error*>(&e) ? g_changed
                                                                 : g_error;
    py::object inst = cls(py::str(e.what()), e.status(), py::str(e.call()), e.system_errno());
    PyErr_SetObject(cls.ptr(), inst.ptr());
    throw py::error_already_set();
}

// ---- The handle and its calls ----

struct ClientState {
    // Taken by call() for the length of a library call, and by the destructors of DataCore and
    // LockPy themselves. It is not recursive: a function run inside call() must not enter call()
    // for the same client, or the thread waits on itself.
    std::mutex m;
    std::optional<zr::Client> client;
    // Copies of the settings for the property getters, which answer from here without asking the
    // library. A setter therefore writes its copy after the library has taken the new value, so
    // that a refused value leaves the copy as it was.
    bool multi_user = false, auto_update = false, delete_reuse = false;
    int precision = 3;

    zr::Client& c() {
        // An empty optional is the closed state. Going through c() instead of the optional turns
        // the use of a closed client into a zr.Error with a status.
        if (!client) throw zr::error(ZR_CLIENT_NOT_INIT, "Client", "Client: closed");
        return *client;
    }
};
using ClientPtr = std::shared_ptr<ClientState>;

// The interpreter's lock released for the scope (nothing of pybind11's or
// Python's is touched inside, so CPython's own pair of calls does).
struct Released {
    // The interpreter's lock must be held when this is built. The destructor takes it back on
    // unwinding too, so a handler outside the scope of a failed library call may use Python
    // objects again.
    PyThreadState* state = PyEval_SaveThread();
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() { PyEval_RestoreThread(state); }
};

// Runs f with the interpreter's lock released and the handle's mutex held.
template <class F>
auto call(ClientState& cs, F&& f) -> decltype(f()) {
    // The order of these two matters. The interpreter's lock goes before the mutex is waited for,
    // and on the way out the mutex is unlocked before the lock is taken back. A thread thus never
    // waits for one while it holds the other; the other order could leave two threads each waiting
    // for what the other has.
    Released release;
    std::lock_guard<std::mutex> g(cs.m);
    return f();
}

// One buffer per thread, so it can be used while the interpreter's lock is released. What it holds
// lasts until the same thread's next add, get, find or data walk step, so callers decode it or
// copy it out before they go on to other records.
std::vector<std::byte>& scratch() {
    thread_local std::vector<std::byte> buf(zr::kMaxRecord + 8);
    return buf;
}

// ---- Layout: the field table as Python sees it ----

// Names live as long as the process: the record types point at them.
const char* interned(const std::string& s) {
    // A set keeps its strings where they are when it grows, so the pointers given out earlier stay
    // good; a vector of strings would move them. The static set has no mutex of its own and relies
    // on the interpreter's lock being held.
    static std::set<std::string> names;
    return names.insert(s).first->c_str();
}

// One field as make_layout leaves it: the name is UTF-8, not empty and unique within the layout,
// and the offset is the sum of the lengths before it. Lengths 4, 20 and 2 give the offsets 0, 4
// and 24.
struct FieldInfo {
    std::string name;
    char type;
    uint16_t length;
    uint32_t offset;
};

struct Layout {
    std::vector<FieldInfo> fields; // empty: raw records
    // Negative for variable-length records. Such records are kept raw by make_layout, and
    // read_length asks the library for the length of each.
    int32_t record_size = 0;
    bool raw = true;
    std::string encoding; // empty: text fields as bytes
    // Set when the codec's own name is utf-8, however the caller spelled it, so that text_value
    // and text_bytes can use CPython's UTF-8 calls without finding the codec by its name each
    // time.
    bool utf8 = false;
    PyTypeObject* type = nullptr; // the Record type of the file, a struct sequence
    // A Record is made as PyStructSequence_New makes one (a tuple of all the
    // fields, its visible size the field values'), without the two lookups of
    // the counts in the type's dictionary it makes each time; where a probe
    // at the type's making shows another shape, by PyStructSequence_New.
    bool direct = false, tracked = false;
    // A table of three fields gives visible 3 and all 5, the two more being .number and .deleted;
    // a raw layout gives 1 and 3. len(), indexing and unpacking of a Record see the visible ones.
    Py_ssize_t visible = 0, all = 0;
    py::tuple names;
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() { Py_XDECREF(reinterpret_cast<PyObject*>(type)); } // the records read keep it on
};
using LayoutPtr = std::shared_ptr<Layout>;

// The bytes a type takes by itself, or 0 where the length has to come with the field, as for 's'
// and for letters not listed here. field_table uses the 0 to demand a length.
size_t fixed_length(char t) {
    switch (t) {
    case 'c': return 1;
    case 'i': case 'h': case 'H': case 'U': return 2;
    case 'l': case 'L': case 'f': return 4;
    case 'd': return 8;
    default: return 0;
    }
}

// Every Record type holds two fields past its visible ones, .number and
// .deleted. A Record goes as the struct sequence's own deallocation lets one
// go, without its lookup of the field count in the type's dictionary.
void record_dealloc(PyObject* self) {
    // Kept in a local because the last line still needs it after the object's memory is gone: an
    // instance of a type made at run time holds a reference to its type, and that is given back
    // last.
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    PyObject** items = reinterpret_cast<PyTupleObject*>(self)->ob_item;
    // Py_SIZE counts the visible values, so the two hidden ones are added: a Record of three
    // fields has five items to let go. The null-tolerant decrement is needed for a Record whose
    // decoding stopped half way, with items not filled yet.
    for (Py_ssize_t i = 0, n = Py_SIZE(self) + 2; i < n; ++i) Py_XDECREF(items[i]);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

LayoutPtr make_layout(const std::vector<zr::Field>& table, int32_t record_size, std::optional<std::string> encoding) {
    auto L = std::make_shared<Layout>();
    L->record_size = record_size;
    if (encoding) {
        L->encoding = *encoding;
        // An encoding Python does not know raises here, when the file is opened, not at the first
        // record. The codec's own name is compared because spellings differ: "UTF8" and "utf-8"
        // both give "utf-8".
        py::object codec = py::module_::import("codecs").attr("lookup")(*encoding);
        L->utf8 = codec.attr("name").cast<std::string>() == "utf-8";
    }
    uint32_t at = 0;
    // Holds the two hidden attributes from the start, so that a field cannot take their names: a
    // field "number" becomes "number_", and a second field "name" becomes "name_".
    std::unordered_set<std::string> seen{"number", "deleted"};
    for (size_t i = 0; i < table.size(); ++i) {
        const zr::Field& f = table[i];
        FieldInfo fi;
        // The name may fill its array to the last byte without a closing zero, so the search for
        // its end is bounded by the array's size.
        size_t n = strnlen(f.f_desc, sizeof f.f_desc);
        fi.name.assign(f.f_desc, n);
        // A name that is not UTF-8 is read as Latin-1, byte for character.
        if (PyObject* u = PyUnicode_DecodeUTF8(fi.name.data(), static_cast<Py_ssize_t>(n), "strict")) {
            Py_DECREF(u);
        } else {
            PyErr_Clear();
            py::object l = py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(fi.name.data(), static_cast<Py_ssize_t>(n), nullptr));
            fi.name = l.cast<std::string>();
        }
        // A nameless field is called by its place counted from 1: the third one is "field3". This
        // comes before the test for names already taken, which may still add underscores to it.
        if (fi.name.empty()) fi.name = "field" + std::to_string(i + 1);
        while (seen.count(fi.name)) fi.name += "_";
        seen.insert(fi.name);
        fi.type = f.f_type;
        fi.length = f.f_length;
        // The table gives lengths, not places: the fields are taken to lie one after another
        // without gaps, in table order.
        fi.offset = at;
        at += f.f_length;
        L->fields.push_back(fi);
    }
    // Records decoded field by field where the table describes fixed-length
    // records it fits in; raw bytes otherwise.
    L->raw = L->fields.empty() || record_size < 0 || at > static_cast<uint32_t>(record_size) || at == 0;
    // Emptied so that the rest of the code sees one kind of raw layout: encode and decode go by
    // the raw flag, and a field name given as a key segment is refused, as no field is found.
    // Fields of 24 bytes in records of 20 end here; in records of 30 they are decoded and the last
    // 6 bytes belong to no field.
    if (L->raw) L->fields.clear();
    std::vector<PyStructSequence_Field> members;
    py::list names;
    if (L->raw) {
        members.push_back({interned("data"), interned("the record's bytes")});
        names.append("data");
    } else {
        for (const FieldInfo& fi : L->fields) {
            members.push_back({interned(fi.name), interned(std::string("field of type '") + fi.type + "'")});
            names.append(fi.name);
        }
    }
    // Counted before number and deleted are added, which is what makes these two hidden: reachable
    // as attributes but not part of the sequence.
    const int visible = static_cast<int>(members.size());
    members.push_back({interned("number"), interned("the record's number, 1 to the number of records")});
    members.push_back({interned("deleted"), interned("whether the record is marked deleted")});
    // The entry with a null name ends the member list for CPython. It has to be in the vector
    // before members.data() is taken below, since a later push could move the array.
    members.push_back({nullptr, nullptr});
    PyStructSequence_Desc desc{interned("zr.Record"),
                               interned("A record: its field values in field-table order, .number and .deleted"),
                               members.data(), visible};
    L->type = PyStructSequence_NewType(&desc);
    if (!L->type) throw py::error_already_set();
    L->visible = visible;
    // Less one for the closing null entry, which is not a field.
    L->all = static_cast<Py_ssize_t>(members.size() - 1);
    {
        // One Record made the ordinary way shows how this CPython lays such objects out. What
        // new_record and record_dealloc count on is checked on it, and they are used if all of it
        // holds.
        PyObject* probe = PyStructSequence_New(L->type);
        if (!probe) throw py::error_already_set();
        // The checks stand for what the direct path does: the size field tells the visible values,
        // exactly two more lie behind them, the type agrees on the total, and an item is one
        // pointer. With one of them untrue the layout keeps to PyStructSequence_New and the type's
        // own deallocation.
        L->direct = PyTuple_Check(probe) && Py_SIZE(probe) == L->visible && L->all == L->visible + 2 &&
                    py::handle(reinterpret_cast<PyObject*>(L->type)).attr("n_fields").cast<Py_ssize_t>() == L->all &&
                    L->type->tp_itemsize == static_cast<Py_ssize_t>(sizeof(PyObject*));
        // Whether PyStructSequence_New hands its objects to the garbage collector already tracked;
        // new_record does the same.
        L->tracked = PyObject_GC_IsTracked(probe) != 0;
        // The probe's items are filled before it is dropped, so that it goes as a complete object.
        // That happens while the type still has its own deallocation, which is replaced after
        // this.
        for (Py_ssize_t i = 0; i < L->all; ++i) PyStructSequence_SetItem(probe, i, Py_NewRef(Py_None));
        Py_DECREF(probe);
        if (L->direct) {
            // Replaced on this one type and only on the direct path, since record_dealloc relies
            // on the two hidden items being there. PyType_Modified then tells CPython that what it
            // has cached about the type is out of date.
            L->type->tp_dealloc = &record_dealloc;
            PyType_Modified(L->type);
        }
    }
    L->names = py::tuple(names);
    py::handle t(reinterpret_cast<PyObject*>(L->type));
    // _fields and _asdict follow the names of collections.namedtuple, so code written for named
    // tuples can read a Record. _fields names the visible values, without number and deleted.
    t.attr("_fields") = L->names;
    t.attr("_asdict") = py::module_::import("zr._records").attr("asdict");
    t.attr("__module__") = "zr";
    return L;
}

// ---- Decoding and encoding values ----

PyObject* text_value(const Layout& L, const char* p, size_t len) {
    // Text ends at the first zero byte or at the field's full length, whichever comes first. "Ada"
    // in a field of 20 bytes comes back as 3 characters, and one that fills its 20 bytes needs no
    // closing zero.
    size_t n = strnlen(p, len);
    if (L.encoding.empty()) return PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(n));
    if (L.utf8) return PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "strict");
    return PyUnicode_Decode(p, static_cast<Py_ssize_t>(n), L.encoding.c_str(), "strict");
}

template <class T>
T load(const std::byte* p) {
    // Copied instead of read through a cast pointer, as fields are packed without alignment: an
    // 'L' after a one-byte 'c' lies at offset 1. The bytes are taken in the machine's own order.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Gives a new reference, or null with a Python error set, for instance for text that is not valid
// in the file's encoding. rec must hold the whole record, as the offset is not checked here.
PyObject* field_value(const Layout& L, const FieldInfo& f, const std::byte* rec) {
    const std::byte* p = rec + f.offset;
    switch (f.type) {
    case 's': case 'c': return text_value(L, reinterpret_cast<const char*>(p), f.length);
    case 'i': case 'h': return PyLong_FromLong(load<int16_t>(p));
    case 'U': case 'H': return PyLong_FromLong(load<uint16_t>(p));
    case 'l': return PyLong_FromLong(load<int32_t>(p));
    case 'L': return PyLong_FromUnsignedLong(load<uint32_t>(p));
    case 'f': return PyFloat_FromDouble(load<float>(p));
    case 'd': return PyFloat_FromDouble(load<double>(p));
    // A type letter not known here comes back as its bytes in full length, zeros included.
    // put_value takes bytes for such a field, so the value can be written back.
    default: return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p), f.length);
    }
}

PyObject* new_record(const Layout& L) {
    if (!L.direct) return PyStructSequence_New(L.type);
    // Memory for the visible and the hidden items together; the size is then set down to the
    // visible count, which is what Python code sees as the length.
    PyTupleObject* r = PyObject_GC_NewVar(PyTupleObject, L.type, L.all);
    if (!r) return nullptr;
    Py_SET_SIZE(r, L.visible);
    // Every item is null before the collector is told of the object, since a collection may run at
    // a later allocation, while decode is still filling the record, and would follow whatever the
    // items held.
    for (Py_ssize_t i = 0; i < L.all; ++i) r->ob_item[i] = nullptr;
    if (L.tracked) PyObject_GC_Track(r);
    return reinterpret_cast<PyObject*>(r);
}

// A Record of the file's type.
py::object decode(const Layout& L, const std::byte* rec, size_t len, int32_t number, bool deleted) {
    PyObject* r = new_record(L);
    if (!r) throw py::error_already_set();
    // Owned from here on, before a value is made: if a field fails to decode, the throw drops the
    // half-filled Record together with the values already in it.
    py::object out = py::reinterpret_steal<py::object>(r);
    Py_ssize_t i = 0;
    if (L.raw) {
        PyObject* b = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(rec), static_cast<Py_ssize_t>(len));
        if (!b) throw py::error_already_set();
        // PyStructSequence_SetItem takes over the reference, so b is not released here. The same
        // goes for the values set below, and for the shared True and False it is why Py_NewRef is
        // needed.
        PyStructSequence_SetItem(r, i++, b);
    } else {
        for (const FieldInfo& f : L.fields) {
            PyObject* v = field_value(L, f, rec);
            if (!v) throw py::error_already_set();
            PyStructSequence_SetItem(r, i++, v);
        }
    }
    // After the loop i stands just past the visible values, at the hidden number; deleted is the
    // one after it.
    PyStructSequence_SetItem(r, i++, PyLong_FromLong(number));
    PyStructSequence_SetItem(r, i, Py_NewRef(deleted ? Py_True : Py_False));
    return out;
}

[[noreturn]] void bad_value(const std::string& what) { throw py::value_error(what); }

// Where a value goes, named only when it is refused: a field, or a key value.
struct Where {
    // Set for a field of a record, null for a key value, which is then told by its place counted
    // from 1. Nothing is copied: the name must outlive the put_value call, and the message is
    // built only when a value is refused.
    const char* field = nullptr;
    size_t key = 0;
    operator std::string() const {
        return field ? "field '" + std::string(field) + "'" : "key value " + std::to_string(key);
    }
};
std::string operator+(const Where& w, const char* s) { return std::string(w) + s; }

// The bytes of a text value: bytes as they are, a str encoded.
struct Text {
    // Points into the Python object given, or into the object in hold, so a Text is good while
    // both the value and the Text itself live.
    const char* p = nullptr;
    size_t n = 0;
    py::object hold;
};

Text text_bytes(const Layout& L, py::handle v, const Where& what) {
    Text t;
    if (PyBytes_Check(v.ptr())) {
        t.p = PyBytes_AS_STRING(v.ptr());
        t.n = static_cast<size_t>(PyBytes_GET_SIZE(v.ptr()));
        return t;
    }
    if (PyUnicode_Check(v.ptr())) {
        // Without an encoding a str is still accepted and written as UTF-8, although reading the
        // field gives bytes. The pointer belongs to the str, which keeps its UTF-8 form, so hold
        // stays empty.
        if (L.encoding.empty() || L.utf8) {
            Py_ssize_t n = 0;
            t.p = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
            if (!t.p) throw py::error_already_set();
            t.n = static_cast<size_t>(n);
            return t;
        }
        // A character the encoding does not have raises UnicodeEncodeError here; nothing is
        // replaced or dropped silently.
        PyObject* b = PyUnicode_AsEncodedString(v.ptr(), L.encoding.c_str(), "strict");
        if (!b) throw py::error_already_set();
        // The encoded bytes are a new object that nobody else refers to, so hold keeps them alive
        // while p points into them.
        t.hold = py::reinterpret_steal<py::object>(b);
        t.p = PyBytes_AS_STRING(b);
        t.n = static_cast<size_t>(PyBytes_GET_SIZE(b));
        return t;
    }
    if (PyByteArray_Check(v.ptr())) {
        t.hold = py::reinterpret_borrow<py::object>(v);
        t.p = PyByteArray_AS_STRING(v.ptr());
        t.n = static_cast<size_t>(PyByteArray_GET_SIZE(v.ptr()));
        return t;
    }
    bad_value(what + ": a str or bytes is needed, not " + std::string(Py_TYPE(v.ptr())->tp_name));
}

template <class T>
void store(std::byte* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

void put_integer(std::byte* p, char type, py::handle v, const Where& what) {
    // A bool is an int to Python and would pass as 0 or 1, so it is refused by name. Nothing is
    // converted either: a float or a numeric string is an error.
    if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr()))
        bad_value(what + ": an int is needed, not " + std::string(Py_TYPE(v.ptr())->tp_name));
    int overflow = 0;
    // An int beyond 64 bits gives -1 with overflow set and no Python error, so -1 alone proves
    // nothing: an error is told by PyErr_Occurred, and the overflow is left to the range check
    // below.
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Checked before the narrowing cast in each case, which would otherwise wrap: 70000 for an 'H'
    // is refused against 0 to 65535 and not stored as 4464. The overflow flag comes first because
    // x has no meaning when it is set.
    auto range = [&](long long lo, long long hi) {
        if (overflow || x < lo || x > hi)
            bad_value(what + ": " + py::str(v).cast<std::string>() + " is out of the range " + std::to_string(lo) +
                      " to " + std::to_string(hi) + " of type '" + type + "'");
    };
    switch (type) {
    case 'i': case 'h': range(INT16_MIN, INT16_MAX); store<int16_t>(p, static_cast<int16_t>(x)); break;
    case 'U': case 'H': range(0, UINT16_MAX); store<uint16_t>(p, static_cast<uint16_t>(x)); break;
    case 'l': range(INT32_MIN, INT32_MAX); store<int32_t>(p, static_cast<int32_t>(x)); break;
    case 'L': range(0, UINT32_MAX); store<uint32_t>(p, static_cast<uint32_t>(x)); break;
    // Reached through put_value for an int given to a 'c' field: 65 is stored as the byte of "A".
    // Text given to such a field goes the other way, through text_bytes.
    case 'c': range(0, 255); store<uint8_t>(p, static_cast<uint8_t>(x)); break;
    }
}

// A value into its place: a field of a record, or a key segment (open: a
// string that keeps only its own bytes, the last of a partial key). The
// bytes written.
size_t put_value(const Layout& L, std::byte* p, char type, size_t length, py::handle v, const Where& what,
                 bool open = false) {
    switch (type) {
    case 's': case 'c': {
        if (type == 'c' && PyLong_Check(v.ptr())) {
            put_integer(p, 'c', v, what);
            return 1;
        }
        const Text b = text_bytes(L, v, what);
        // Measured after encoding, so it is bytes that have to fit and not characters: ten
        // two-byte characters fill a field of 20. Text too long is refused, not cut.
        if (b.n > length)
            bad_value(what + ": " + std::to_string(b.n) + " bytes do not fit in " + std::to_string(length));
        std::memcpy(p, b.p, b.n);
        // "Ada" for a text segment of 20 bytes: closed, 3 bytes and 17 zeros are written and 20 is
        // returned; open, 3 bytes are written and 3 is returned, so that the key also matches
        // longer texts that begin with it.
        if (open) return b.n;
        std::memset(p + b.n, 0, length - b.n);
        return length;
    }
    case 'i': case 'h': case 'U': case 'H': case 'l': case 'L': put_integer(p, type, v, what); return fixed_length(type);
    case 'f': case 'd': {
        if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr()))
            bad_value(what + ": a float is needed, not " + std::string(Py_TYPE(v.ptr())->tp_name));
        const double x = PyFloat_AsDouble(v.ptr());
        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (type == 'f') {
            // Infinities and NaN pass, as a 32-bit float can hold them. A finite value beyond the
            // type's range, such as 1e39, is refused, where the cast would not keep its value.
            if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max())
                bad_value(what + ": " + py::str(v).cast<std::string>() + " is out of the range of type 'f'");
            store<float>(p, static_cast<float>(x));
            return 4;
        }
        store<double>(p, x);
        return 8;
    }
    default: {
        // For type letters this module does not know: the value has to be given as bytes already,
        // and the rest of the field is filled with zeros.
        if (!PyBytes_Check(v.ptr())) bad_value(what + ": bytes are needed for a field of type '" + type + "'");
        const std::string b = v.cast<std::string>();
        if (b.size() > length)
            bad_value(what + ": " + std::to_string(b.size()) + " bytes do not fit in " + std::to_string(length));
        std::memcpy(p, b.data(), b.size());
        std::memset(p + b.size(), 0, length - b.size());
        return length;
    }
    }
}

// The bytes of a record given as a dict, a Record or another sequence of the
// field values, or for raw records as bytes. Its length.
size_t encode(const Layout& L, py::handle rec, std::byte* out) {
    if (L.raw) {
        py::handle v = rec;
        py::object hold;
        // A raw Record is a tuple with one visible value, its bytes, so a Record read from such a
        // file can be passed back to add or update as it is.
        if (PyTuple_Check(rec.ptr()) && PyTuple_GET_SIZE(rec.ptr()) == 1) v = PyTuple_GET_ITEM(rec.ptr(), 0);
        Py_buffer view;
        // Whatever offers a plain contiguous buffer is accepted: bytes, bytearray, a memoryview.
        // CPython's own error is replaced by one that says what a record of this file is.
        if (PyObject_GetBuffer(v.ptr(), &view, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            bad_value(std::string("a record of this file is bytes, not ") + Py_TYPE(v.ptr())->tp_name);
        }
        const size_t n = static_cast<size_t>(view.len);
        // The length is compared before the copy because out has room for kMaxRecord bytes. The
        // view is released before the checks that throw, so a refused record does not stay locked
        // as an exported buffer.
        if (n <= zr::kMaxRecord) std::memcpy(out, view.buf, n);
        PyBuffer_Release(&view);
        if (n > zr::kMaxRecord) bad_value("a record of " + std::to_string(n) + " bytes: at most 65000");
        if (L.record_size >= 0 && n != static_cast<size_t>(L.record_size))
            bad_value("a record of " + std::to_string(n) + " bytes for records of " + std::to_string(L.record_size) +
                      " bytes");
        return n;
    }
    const size_t size = static_cast<size_t>(L.record_size);
    // Fields a dict leaves out are therefore written as zero bytes, and so are bytes of the record
    // behind its last field. The buffer is used again from record to record, and without this the
    // previous one would show through.
    std::memset(out, 0, size);
    if (PyDict_Check(rec.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(rec);
        size_t used = 0;
        for (const FieldInfo& f : L.fields) {
            // A borrowed reference, or null when the dict has no such key. A field left out is no
            // error.
            PyObject* v = PyDict_GetItemString(d.ptr(), f.name.c_str());
            if (!v) continue;
            ++used;
            put_value(L, out + f.offset, f.type, f.length, v, Where{f.name.c_str()});
        }
        // Field names are unique, so used counts distinct keys, and an equal count means every key
        // named a field. Otherwise the first unknown key is looked up for the message: {"id": 1,
        // "nmae": "Ada"} gives used 1 against a size of 2 and names 'nmae'.
        if (used != static_cast<size_t>(PyDict_Size(d.ptr()))) {
            for (auto item : d) {
                const std::string k = py::str(item.first).cast<std::string>();
                bool known = false;
                for (const FieldInfo& f : L.fields) known = known || f.name == k;
                if (!known) bad_value("no field named '" + k + "' in this file");
            }
        }
        return size;
    }
    // Gives the list or tuple itself, or a new list for another iterable; hold keeps it alive
    // while its items are read without references of their own. A Record counts with its visible
    // values, so number and deleted do not get in.
    PyObject* seq = PySequence_Fast(rec.ptr(), "a record is a dict, a Record or a sequence of its field values");
    if (!seq) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(seq);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    // Unlike a dict, a sequence has to give a value for every field, because a value is matched to
    // its field by place alone.
    if (n != static_cast<Py_ssize_t>(L.fields.size()))
        bad_value(std::to_string(n) + " values for a record of " + std::to_string(L.fields.size()) + " fields");
    PyObject** items = PySequence_Fast_ITEMS(seq);
    for (size_t i = 0; i < L.fields.size(); ++i) {
        const FieldInfo& f = L.fields[i];
        put_value(L, out + f.offset, f.type, f.length, items[i], Where{f.name.c_str()});
    }
    return size;
}

// A read made again at once where another program changed the record count
// since this client last looked (the library has read the header again and
// changed nothing), as zr.hpp's ranges do; ZR_RECORD_COUNT_CHANGED only
// after that many answers of it.
template <class C>
int16_t again(C&& c) {
    // The caller gets the last answer, whatever it is, and judges it. c is run more than once, so
    // what it does besides the library call has to bear repeating.
    int16_t s = 0;
    for (int i = 0; i < zr::detail::kRangeAttempts; ++i)
        if ((s = c()) != ZR_RECORD_COUNT_CHANGED) break;
    return s;
}

// ---- Data files ----

// An index file open over a data file. The data file holds it until the
// index file's close() or its own: an IndexFile dropped by Python stays open,
// and the data file's adds go on entering their keys in it.
struct IndexPlace {
    // Shared by the DataCore's list and the IndexCore. Either side empties the optional when it
    // closes the file, and the other then finds it closed.
    std::optional<zr::IndexFile> file;
};
using IndexPlacePtr = std::shared_ptr<IndexPlace>;

struct DataCore {
    ClientPtr cs;
    py::object client; // the Python Client, kept alive while the file is
    std::optional<zr::DataFile> file;
    // Has an entry for each index file that is open, whether or not Python still holds its
    // IndexFile. IndexCore::close takes out its own entry, forget() empties the list.
    std::vector<IndexPlacePtr> indexes; // the index files open over it; changed under the handle's mutex
    LayoutPtr layout;
    bool duplicates = false;

    zr::DataFile& f() {
        if (!file) throw zr::error(ZR_DATA_NOT_OPEN, "DataFile", "DataFile: closed");
        return *file;
    }
    // Closes the file, which closes its index files first (ZRCLOSED); a
    // failure throws and leaves them all open. Under the handle's mutex.
    void close() {
        // With the file already let go this does nothing, so close() may be called again after a
        // with block. When the library's close throws, forget() is not reached and the objects
        // stay usable.
        if (file) file->close();
        forget();
    }
    // The file let go, and its index files with it (already closed).
    void forget() {
        file.reset();
        for (const IndexPlacePtr& p : indexes) p->file.reset();
        indexes.clear();
    }
    ~DataCore() {
        // The interpreter's lock is given up before the mutex is waited for, in the same order as
        // in call(). The inner scope ends before the members are destroyed, so it is held again
        // when the client reference is dropped.
        if (file || !indexes.empty()) {
            py::gil_scoped_release r;
            std::lock_guard<std::mutex> g(cs->m);
            forget(); // the data file's own close closes its index files
        }
    }
};
using DataPtr = std::shared_ptr<DataCore>;

struct IndexCore {
    // This shared pointer is also how an index file reaches the mutex, the layout and the data
    // file's slot; the index core has none of these itself.
    DataPtr data; // the data file stays open while one of its IndexFiles is alive
    IndexPlacePtr place;
    zr::IndexFile& f() {
        if (!place->file) throw zr::error(ZR_INDEX_FILE_NOT_OPEN, "IndexFile", "IndexFile: closed");
        return *place->file;
    }
    // Closes the index file and takes it off its data file's list; a failure
    // throws and leaves it open. Under the handle's mutex.
    void close() {
        // A second close, or one after the data file's own close, finds the place empty and
        // returns without a call.
        if (!place->file) return;
        place->file->close();
        place->file.reset();
        // Found by comparing pointers, so the entry of this very file goes, even if the same path
        // is open twice. The place itself lives on through this object's own pointer.
        std::erase(data->indexes, place);
    }
};
using IndexFilePtr = std::shared_ptr<IndexCore>;

// The slots of a call, read under the handle's mutex.
struct Slots {
    int16_t k, h;
};

// Read afresh inside each locked call instead of being stored, so that a file closed between two
// calls is noticed: f() then throws.
inline Slots slots(DataCore& d) {
    zr::DataFile& f = d.f();
    return {f.slot(), f.handle()};
}

// Whether a record was added; its number, 0 when refused as a duplicate. An
// add refused because another program changed the count is made again (it
// changed nothing).
int32_t add_one(DataCore& d, const std::byte* rec, size_t len, char dup) {
    const Slots s = slots(d);
    // Done under one hold of the mutex together with the question for the number below; another
    // thread's call in between could make a different record the current one.
    const int16_t st = again([&] { return ZRADD(s.k, rec, static_cast<int32_t>(len), dup, s.h); });
    // Record numbers begin at 1, so 0 is free to mean refused. This status is taken out before
    // check(), as a duplicate is an answer and not a failure; the callers turn it into None or
    // leave it out of their count.
    if (st == ZR_DUPLICATE_KEY) return 0;
    zr::detail::check(st, "ZRADD", d.f().path());
    int32_t n = 0;
    zr::detail::check(again([&] { return ZRRECD(s.k, &n, nullptr, nullptr, s.h); }), "ZRRECD", d.f().path());
    return n;
}

// A value given with the call wins over the file's own setting, including an explicit False over a
// True.
char dup_flag(DataCore& d, std::optional<bool> dup) { return dup.value_or(d.duplicates) ? 'y' : 'n'; }

// The length of the record just read into buf: the record size, or for
// variable-length records the library's word.
size_t read_length(DataCore& d, Slots s) {
    // Fixed-length files are answered without a library call. For the others the library is asked
    // about its current record, so this has to run under the same hold of the mutex as the read.
    if (d.layout->record_size >= 0) return static_cast<size_t>(d.layout->record_size);
    uint16_t len = 0;
    zr::detail::check(again([&] { return ZRRECD(s.k, nullptr, nullptr, &len, s.h); }), "ZRRECD", d.f().path());
    return len;
}

struct DataFilePy {
    DataPtr d;
};

// Records in storage order.
struct DataWalk {
    DataPtr d;
    // The number of the record given last; 0 means none yet, which is what makes the first step
    // use ZRGETFD and the later ones ZRGETND.
    int32_t number = 0;
    bool done = false;
    py::object next() {
        if (done) throw py::stop_iteration();
        std::vector<std::byte>& buf = scratch();
        int16_t del = 0;
        size_t len = 0;
        const bool more = call(*d->cs, [&] {
            const Slots s = slots(*d);
            const int16_t st = again([&] { return number == 0 ? ZRGETFD(s.k, buf.data(), &del, s.h) : ZRGETND(s.k, buf.data(), &del, s.h); });
            // An empty file and the end of the file are ordinary ends of the walk, so they are
            // told apart before check() would see them.
            if (st == ZR_EMPTY_FIRST || st == ZR_LAST_RECORD) return false;
            zr::detail::check(st, number == 0 ? "ZRGETFD" : "ZRGETND", d->f().path());
            len = read_length(*d, s);
            return true;
        });
        if (!more) {
            // Remembered, so that a further next() ends at once without asking the library again.
            done = true;
            throw py::stop_iteration();
        }
        // Counted after the read has succeeded, so that a step that throws leaves the count where
        // it was. The count is what becomes the Record's .number.
        ++number;
        return decode(*d->layout, buf.data(), len, number, del != 0);
    }
};

// ---- Indexes ----

struct IndexPy {
    // Keeps the index file's core alive and with it the data file, so an Index may be used after
    // Python has dropped the IndexFile it came from.
    IndexFilePtr file;
    zr::Index ix;
    int16_t nl;
};

struct IndexSlots {
    int16_t k, l, h;
};
// Both files are asked, so a closed index file and a closed data file each give their own
// zr.Error.
inline IndexSlots islots(IndexCore& c) {
    zr::IndexFile& f = c.f();
    zr::DataFile& d = c.data->f();
    return {d.slot(), f.slot(), d.handle()};
}

// A key image from Python values, one per leading segment; how many
// segments it covers and the bytes of the last (partial keys).
struct KeyImage {
    // For an index on a 20-byte text and a 16-bit integer: find("Ada", 1815) gives 22 bytes, 2
    // segments and full; prefix("Ada") gives 1 segment with last 3, the text's own bytes, and is
    // not full.
    std::vector<std::byte> bytes;
    int16_t segments = 0;
    uint16_t last = 0;
    bool full = false;
};

// Into k, whose buffer is kept from one key to the next.
void key_image_into(KeyImage& k, const IndexPy& ix, const Layout& L, PyObject* const* items, size_t n, bool open_end) {
    // The segment types and sizes are the index's own, read from the file, and not the layout's.
    // The layout serves for the text encoding alone.
    const _zrkeys& keys = ix.ix.segments();
    // A single tuple stands for the values it holds.
    if (n == 1 && PyTuple_Check(items[0])) {
        // find(("Ada", 1815)) and find("Ada", 1815) so mean the same. Both the count and the
        // pointer are turned to the tuple's items, which stay alive with the tuple in the caller's
        // arguments.
        n = static_cast<size_t>(PyTuple_GET_SIZE(items[0]));
        items = &PyTuple_GET_ITEM(items[0], 0);
    }
    if (n == 0 || n > static_cast<size_t>(keys.numkey))
        throw py::value_error(std::to_string(n) + " key values for an index of " + std::to_string(keys.numkey) +
                              " segments");
    // Room for the whole key before the first segment is written, because put_value writes through
    // a plain pointer and relies on the space being there.
    k.bytes.resize(ix.ix.key_size() + 8);
    size_t at = 0;
    for (size_t j = 0; j < n; ++j) {
        // The last value alone may stay open. The ones before it are padded to their full size,
        // since the next segment has to begin at its fixed place.
        const bool open = open_end && j + 1 == n;
        const size_t w =
            put_value(L, k.bytes.data() + at, keys.keytype[j], keys.keysize[j], items[j], Where{nullptr, j + 1}, open);
        // With no bytes in the last segment there is nothing left to compare in it. A closed key
        // may hold an empty text, which is then all zeros.
        if (open && w == 0) throw py::value_error("a partial key ends in an empty string");
        k.last = static_cast<uint16_t>(w);
        at += w;
    }
    k.segments = static_cast<int16_t>(n);
    // A key built for prefix or a range is never full, even with a value for every segment, as its
    // last text is not padded. find insists on this flag.
    k.full = n == static_cast<size_t>(keys.numkey) && !open_end;
    k.bytes.resize(std::max(at, ix.ix.key_size()));
}

KeyImage key_image(const IndexPy& ix, const Layout& L, PyObject* const* items, size_t n, bool open_end) {
    KeyImage k;
    key_image_into(k, ix, L, items, n, open_end);
    return k;
}

KeyImage key_image(const IndexPy& ix, const Layout& L, py::tuple values, bool open_end) {
    return key_image(ix, L, &PyTuple_GET_ITEM(values.ptr(), 0), values.size(), open_end);
}

// The number of the record at the index's cursor.
int32_t cursor_number(IndexSlots s, int16_t nl, const std::string& path) {
    // The index calls give the record's bytes but not its number, so it is asked for separately.
    // It goes by the cursor and has to follow the positioning call under the same hold of the
    // mutex.
    int32_t rec = 0;
    zr::detail::check(again([&] { return ZRSETD2I(s.k, s.l, nl, &rec, s.h); }), "ZRSETD2I", path);
    return rec;
}

// The cursor on the first key that begins with the key or sorts after it; false
// when there is none. The record is read into buf.
bool seek_at_or_after(IndexSlots s, int16_t nl, const KeyImage& k, std::byte* buf, int16_t* del,
                      const std::string& path) {
    // Three answers matter: a key that begins with k, a cursor left on the key just below it, and
    // no entry at all. For the keys 10, 20 and 30, looking for 20 ends here, while looking for 15
    // lands on 10 and goes on to the step below.
    const int16_t st = again([&] { return ZRGETIPP(s.k, s.l, nl, k.bytes.data(), k.segments, k.last, buf, del, s.h); });
    if (st == ZR_NO_CURRENT_KEY) return false;
    zr::detail::check(st, "ZRGETIPP", path);
    if (st != ZR_PARTIAL_BELOW) return true;
    // From the key below, the next one is the first that sorts after k: from 10 to 20 in the
    // search for 15. A search for 35 stands on 30 and meets the end of the index, so there is
    // none.
    const int16_t n = again([&] { return ZRGETNI(s.k, s.l, nl, buf, del, s.h); });
    if (n == ZR_END_OF_INDEX || n == ZR_END_REPOSITION) return false;
    zr::detail::check(n, "ZRGETNI", path);
    return true;
}

// A walk in key order over [start, stop): start and stop are keys (full or
// leading values), the range's ends found by the library's own search. The
// end is told by record number: the first entry at or after stop, or for a
// walk backwards the first entry at or after start.
struct IndexWalk {
    IndexFilePtr file;
    int16_t nl;
    bool reverse = false;
    std::optional<KeyImage> start, stop;
    bool started = false, done = false;
    int32_t end_number = 0; // 0: none, the walk runs to the end of the index
    // Set when the bound was found in the index. A forward walk whose stop lies behind the last
    // key has no end entry and runs until the library tells the end.
    bool have_end = false;
    size_t batch = 1;
    // Records of a batch already decoded and not given out yet; ahead_at is the next one to give.
    // raws holds what step() found out about each until they can be decoded.
    std::vector<py::object> ahead;
    size_t ahead_at = 0;
    struct Raw;
    std::vector<Raw> raws;

    struct Raw {
        int32_t number = 0;
        bool deleted;
        size_t len;
    };

    // One step, under the mutex: false at the end.
    bool step(IndexSlots s, std::byte* buf, Raw& r, const std::string& path) {
        int16_t del = 0;
        if (!started) {
            // The first step places the cursor; later ones only move it. Nothing is searched when
            // the walk is made, so a walk nobody steps makes no library call.
            started = true;
            if (!reverse) {
                if (stop) {
                    int16_t d2 = 0;
                    // The stop is looked up before the start because both searches move the one
                    // cursor, and it has to be left on the first record to give. With the keys 10,
                    // 20, 30 in records 4, 7, 2, a walk from 10 to 30 notes 2 as its end and then
                    // goes to record 4.
                    if (seek_at_or_after(s, nl, *stop, buf, &d2, path)) {
                        end_number = cursor_number(s, nl, path);
                        have_end = true;
                    }
                }
                if (start) {
                    if (!seek_at_or_after(s, nl, *start, buf, &del, path)) return false;
                } else {
                    const int16_t st = again([&] { return ZRGETFI(s.k, s.l, nl, buf, &del, s.h); });
                    if (st == ZR_NO_RECORDS || st == ZR_NO_CURRENT_KEY) return false;
                    zr::detail::check(st, "ZRGETFI", path);
                }
            } else {
                if (start) {
                    int16_t d2 = 0;
                    // No key at or after start means the range is empty, whatever the stop is. The
                    // entry found is noted as the last one to give, since start belongs to the
                    // range.
                    if (!seek_at_or_after(s, nl, *start, buf, &d2, path)) return false;
                    end_number = cursor_number(s, nl, path);
                    have_end = true;
                }
                if (stop) {
                    const int16_t st = again([&] {
                        return ZRGETIPP(s.k, s.l, nl, stop->bytes.data(), stop->segments, stop->last, buf, &del, s.h);
                    });
                    // The library reports that stop lies before the first key, or that there is no
                    // entry at all: nothing comes before stop.
                    if (st == ZR_NO_CURRENT_KEY || st == ZR_PARTIAL_FIRST) return false;
                    zr::detail::check(st, "ZRGETIPP", path);
                    // Status 0 is a key that begins with stop, which is outside the range, so the
                    // walk begins one entry earlier. Otherwise the cursor already stands on the
                    // last key below stop. With keys 10, 20, 30 and stop 30 it lands on 30 and
                    // steps back to 20.
                    if (st == 0) {
                        const int16_t p = again([&] { return ZRGETPI(s.k, s.l, nl, buf, &del, s.h); });
                        if (p == ZR_BEGIN_OF_INDEX || p == ZR_BEGIN_REPOSITION) return false;
                        zr::detail::check(p, "ZRGETPI", path);
                    }
                } else {
                    const int16_t st = again([&] { return ZRGETLI(s.k, s.l, nl, buf, &del, s.h); });
                    if (st == ZR_NO_RECORDS || st == ZR_NO_CURRENT_KEY) return false;
                    zr::detail::check(st, "ZRGETLI", path);
                }
            }
        } else {
            const int16_t st = again([&] { return reverse ? ZRGETPI(s.k, s.l, nl, buf, &del, s.h) : ZRGETNI(s.k, s.l, nl, buf, &del, s.h); });
            if (st == (reverse ? ZR_BEGIN_OF_INDEX : ZR_END_OF_INDEX) ||
                st == (reverse ? ZR_BEGIN_REPOSITION : ZR_END_REPOSITION))
                return false;
            zr::detail::check(st, reverse ? "ZRGETPI" : "ZRGETNI", path);
        }
        // Also what the end is recognised by: comparing record numbers needs no comparison of keys
        // and tells entries with equal keys apart.
        r.number = cursor_number(s, nl, path);
        r.deleted = del != 0;
        // Going forwards the end entry is the first one outside the range and is dropped here.
        // Going backwards it is the last one inside, so next() gives it out first and marks the
        // walk done.
        if (!reverse && have_end && r.number == end_number) return false;
        r.len = read_length(*file->data, Slots{s.k, s.h});
        return true;
    }

    // The records read are decoded from the walk's own buffer after the
    // interpreter's lock is taken again: one thread steps a walk at a time,
    // as one runs a generator.
    bool busy = false;
    std::vector<std::byte> bytes; // the record of a walk of one record a call
    // The flag falls when the step ends, also when it ends by an exception, so a failed step does
    // not block the walk. Building a second one while the first lives throws before it changes
    // anything.
    struct Busy {
        bool& b;
        explicit Busy(bool& flag) : b(flag) {
            if (b) throw py::value_error("this walk is taking a step already: one step at a time");
            b = true;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        ~Busy() { b = false; }
    };

    py::object next() {
        // Comes before the test of done: a batch that met the end has set done while its last
        // records still wait here to be given out.
        if (ahead_at < ahead.size()) return std::move(ahead[ahead_at++]);
        if (done) throw py::stop_iteration();
        Busy hold(busy);
        const Layout& L = *file->data->layout;
        // A variable-length record may need the full maximum, so each place in the buffers is that
        // large for such files.
        const size_t rec_room = L.record_size >= 0 ? static_cast<size_t>(L.record_size) : zr::kMaxRecord;
        // A batch of 0 counts as 1.
        const size_t want = std::max<size_t>(batch, 1);
        if (want == 1) {
            // Made large enough before call(), because step() writes through a plain pointer. The
            // walk keeps it, so later steps allocate nothing for it.
            if (bytes.size() < rec_room) bytes.resize(rec_room);
            // One record a call: straight from the step to its Record.
            Raw r{};
            const bool more = call(*file->data->cs, [&] {
                const IndexSlots s = islots(*file);
                if (!step(s, bytes.data(), r, file->f().path())) return false;
                // The record at the end of a backward walk is still given; done makes the
                // following call stop without another step.
                if (reverse && have_end && r.number == end_number) done = true;
                return true;
            });
            if (!more) {
                done = true;
                throw py::stop_iteration();
            }
            return decode(L, bytes.data(), r.len, r.number, r.deleted);
        }
        // A batch of records read under one release of the interpreter's lock.
        thread_local std::vector<std::byte> many;
        // This buffer belongs to the thread and serves whichever walk it steps, so a batch is
        // decoded before next() returns. Record i lies at i * rec_room: a batch of 100 records of
        // 24 bytes takes 2400 bytes, with the second at 24.
        if (many.size() < want * rec_room) many.resize(want * rec_room);
        ahead.clear();
        ahead_at = 0;
        raws.clear();
        call(*file->data->cs, [&] {
            const IndexSlots s = islots(*file);
            const std::string& path = file->f().path();
            for (size_t i = 0; i < want; ++i) {
                Raw r{};
                if (!step(s, many.data() + i * rec_room, r, path)) {
                    done = true;
                    break;
                }
                // Appended only when step() has succeeded, so the number of entries is the number
                // of filled places in the buffer, which may be less than the batch.
                raws.push_back(r);
                if (reverse && have_end && r.number == end_number) {
                    done = true;
                    break;
                }
            }
        });
        // Decoding makes Python objects, so it has to wait until call() has taken the
        // interpreter's lock back.
        for (size_t i = 0; i < raws.size(); ++i)
            ahead.push_back(decode(L, many.data() + i * rec_room, raws[i].len, raws[i].number, raws[i].deleted));
        if (ahead.empty()) throw py::stop_iteration();
        return std::move(ahead[ahead_at++]);
    }
};

// The range object: iterable again, and reversible.
struct IndexRangePy {
    IndexFilePtr file;
    int16_t nl;
    std::optional<KeyImage> start, stop;
    bool reverse = false;
    size_t batch = 1;
    bool empty = false;
    // Each call makes a walk of its own with copies of the bounds, which is why a range can be
    // iterated again from its start.
    IndexWalk walk(bool flip) const {
        IndexWalk w;
        // A range known to hold nothing begins as finished, and its walk makes no library call.
        w.done = empty;
        w.file = file;
        w.nl = nl;
        // reversed() turns the range's own direction round: for a range made with reverse=True,
        // flip gives a walk forwards.
        w.reverse = reverse != flip;
        w.start = start;
        w.stop = stop;
        w.batch = batch;
        return w;
    }
};

std::optional<py::object> find_record(IndexPy& ix, const KeyImage& k, bool partial,
                                      std::vector<std::byte>& buf = scratch()) {
    int16_t del = 0;
    int32_t number = 0;
    size_t len = 0;
    DataCore& d = *ix.file->data;
    // The search, the number and the length are one unit under the mutex. Let go in between,
    // another thread could move the cursor, and the number would belong to a different record than
    // the bytes in buf.
    const bool found = call(*d.cs, [&] {
        const IndexSlots s = islots(*ix.file);
        const std::string& path = ix.file->f().path();
        int16_t st;
        if (partial) {
            // The partial search is given the number of segments and the bytes of the last one:
            // "Kn" on a text segment is 1 segment with 2 bytes. The full search below takes the
            // image alone, so its callers check k.full first.
            st = again([&] { return ZRGETIP(s.k, s.l, ix.nl, k.bytes.data(), k.segments, k.last, buf.data(), &del, s.h); });
            if (st == ZR_PARTIAL_NOT_FOUND) return false;
            zr::detail::check(st, "ZRGETIP", path);
        } else {
            st = again([&] { return ZRGETI(s.k, s.l, ix.nl, k.bytes.data(), buf.data(), &del, s.h); });
            if (st == ZR_KEY_NOT_FOUND) return false;
            zr::detail::check(st, "ZRGETI", path);
        }
        number = cursor_number(s, ix.nl, path);
        len = read_length(d, Slots{s.k, s.h});
        return true;
    });
    if (!found) return std::nullopt;
    // After call() because it makes Python objects; buf still holds the record, as it belongs to
    // this thread or to its caller.
    return decode(*d.layout, buf.data(), len, number, del != 0);
}

// ---- Index descriptions from Python ----

// keys: one list per index of its segments, each a field name or a tuple
// (type, offset[, size]).
std::vector<zr::IndexDef> index_defs(const Layout& L, py::sequence keys, uint16_t order) {
    std::vector<zr::IndexDef> defs;
    if (keys.size() == 0 || keys.size() > 8) throw py::value_error("an index file holds 1 to 8 indexes");
    for (py::handle one : keys) {
        zr::IndexDef def;
        // A bare name or a tuple is one segment and so an index by itself: keys=["id"] means one
        // index on id. An index of several segments has to be a list, since ("name", "born") would
        // be read as a (type, offset) segment and refused.
        py::sequence segs = PyUnicode_Check(one.ptr()) || PyTuple_Check(one.ptr()) ? py::make_tuple(one).cast<py::sequence>()
                                                                                  : one.cast<py::sequence>();
        if (segs.size() == 0) throw py::value_error("an index needs at least one key segment");
        for (py::handle seg : segs) {
            if (PyUnicode_Check(seg.ptr())) {
                const std::string name = seg.cast<std::string>();
                const FieldInfo* f = nullptr;
                for (const FieldInfo& fi : L.fields)
                    if (fi.name == name) f = &fi;
                if (!f) throw py::value_error("no field named '" + name + "' in this file's field table");
                // Tested before the cast to 16 bits below, where a larger offset would wrap to a
                // place in another field.
                if (f->offset > 65500) throw py::value_error("field '" + name + "' lies beyond offset 65500");
                // A size goes along for text alone; for the other types 0 is passed, as it is
                // below when a tuple leaves its size out.
                def.segment(f->type, static_cast<uint16_t>(f->offset), f->type == 's' ? f->length : 0);
            } else {
                py::tuple t = seg.cast<py::tuple>();
                if (t.size() < 2 || t.size() > 3)
                    throw py::value_error("a key segment is a field name or (type, offset[, size])");
                const std::string type = t[0].cast<std::string>();
                if (type.size() != 1) throw py::value_error("a key segment's type is one letter");
                const uint16_t size = t.size() == 3 ? t[2].cast<uint16_t>() : 0;
                def.segment(type[0], t[1].cast<uint16_t>(), size);
            }
        }
        def.order(order);
        defs.push_back(def);
    }
    return defs;
}

// Called with the handle's mutex held, where the index file was opened.
IndexFilePtr make_index_file(const DataPtr& d, zr::IndexFile f) {
    // No Python object is made or touched here, which is what allows it to run while the
    // interpreter's lock is released.
    auto c = std::make_shared<IndexCore>();
    c->data = d;
    c->place = std::make_shared<IndexPlace>();
    c->place->file.emplace(std::move(f));
    // The list shares the place with the new core. That keeps the index file open after Python
    // drops its IndexFile, and lets the data file's close reach it.
    d->indexes.push_back(c->place);
    return c;
}

// ---- Locks ----

struct LockPy {
    ClientPtr cs;
    std::optional<zr::Lock> lock;
    void release() {
        if (!lock) return;
        call(*cs, [&] {
            // Taken out of the member before unlocking, so the LockPy counts as released even if
            // unlock() throws; a second release() then returns at its first line.
            zr::Lock l = std::move(*lock);
            lock.reset();
            if (l.owns()) l.unlock();
        });
    }
    // For a Lock dropped by Python without release(). The destructor cannot go through release(),
    // from which an error of unlock() would leave as an exception.
    ~LockPy() {
        if (lock) {
            py::gil_scoped_release r;
            std::lock_guard<std::mutex> g(cs->m);
            lock.reset();
        }
    }
};

// ---- Opening files ----

struct ClientPy {
    // Shared with the DataCores and Locks made from it, so the mutex outlives the Python Client
    // for as long as one of them needs it.
    ClientPtr cs;
};

py::object adopt(py::object client, ClientPtr cs, zr::DataFile f, std::optional<std::string> encoding) {
    auto d = std::make_shared<DataCore>();
    d->cs = cs;
    d->client = std::move(client);
    std::vector<zr::Field> table;
    int32_t size = 0;
    // The open file is given to d before anything below can throw. If the encoding is unknown and
    // make_layout throws, dropping d closes the file again.
    d->file.emplace(std::move(f));
    // The table and the size are copied out under the mutex, and the layout is made afterwards
    // with the interpreter's lock held, since it builds a Python type.
    call(*cs, [&] {
        table = d->file->fields();
        size = d->file->record_size();
    });
    d->layout = make_layout(table, size, encoding);
    return py::cast(d);
}

std::vector<zr::Field> field_table(py::sequence fields, int32_t& total) {
    std::vector<zr::Field> out;
    total = 0;
    for (py::handle h : fields) {
        py::tuple t = h.cast<py::tuple>();
        if (t.size() < 2 || t.size() > 3) throw py::value_error("a field is (name, type[, length])");
        const std::string name = t[0].cast<std::string>();
        const std::string type = t[1].cast<std::string>();
        if (type.size() != 1) throw py::value_error("field '" + name + "': a type is one letter");
        if (name.size() > 32) throw py::value_error("field '" + name + "': a name is at most 32 bytes");
        size_t len = fixed_length(type[0]);
        // A type with a size of its own may leave the length out or repeat it: ("id", "L") and
        // ("id", "L", 4) are the same, while ("id", "L", 8) is refused below. For the others the
        // length is required.
        if (len == 0) {
            if (t.size() < 3) throw py::value_error("field '" + name + "' of type '" + type + "' needs a length");
            len = t[2].cast<size_t>();
            if (len == 0 || len > 65000) throw py::value_error("field '" + name + "': a length of 1 to 65000");
        } else if (t.size() == 3 && t[2].cast<size_t>() != len) {
            throw py::value_error("field '" + name + "' of type '" + type + "' is " + std::to_string(len) + " bytes");
        }
        // Zeroed first, so a name shorter than its array is followed by zeros, where make_layout
        // finds its end. The length check above keeps the copy within 32 bytes.
        zr::Field f{};
        f.f_type = type[0];
        std::memcpy(f.f_desc, name.data(), name.size());
        f.f_length = static_cast<uint16_t>(len);
        out.push_back(f);
        // Lengths of 4, 20 and 2 give 26, which create() uses as the record size when none is
        // given and as the least size otherwise.
        total += static_cast<int32_t>(len);
    }
    return out;
}

std::optional<std::string> encoding_of(py::object e) {
    if (e.is_none()) return std::nullopt;
    return e.cast<std::string>();
}

void apply_settings(ClientState& cs) {
    // Carries the settings kept in ClientState over to a client just made. Runs under the mutex,
    // inside the constructor's call().
    zr::Client& c = cs.c();
    c.multi_user(cs.multi_user);
    c.auto_update(cs.auto_update);
    c.delete_reuse(cs.delete_reuse);
    c.float_precision(static_cast<int16_t>(cs.precision));
}

// ---- Timings of the C calls alone, for the benchmark's overhead ----

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The C++ exception being handled as the Python error of the call: a zr.Error
// for the library's statuses, pybind11's own translation for the rest.
void set_python_error() {
    // Rethrows the exception being handled to sort it by type, so this may be called from within a
    // catch block and nowhere else: without a current exception, throw ends the program.
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const zr::error& e) {
        try {
            throw_py(e);
        } catch (py::error_already_set& err) {
            // throw_py leaves by a C++ exception that holds the Python error. CPython called this
            // code directly and expects the error to be set, so it is put back and the C++
            // exception ends here.
            err.restore();
        }
    } catch (...) {
        py::detail::translate_exception(std::current_exception());
    }
}

// The iterators' steps as the types' own tp_iternext, past pybind11's
// dispatch of a method: the end is NULL without an exception.
template <class Walk>
PyObject* iternext(PyObject* self) {
    try {
        auto* inst = reinterpret_cast<py::detail::instance*>(self);
        // The pointer is taken from the pybind11 instance without a check of its type. The
        // template argument must therefore be the very class the slot is set on, as in the
        // fast_iteration calls at the module's end.
        Walk* w = inst->get_value_and_holder().template value_ptr<Walk>();
        return w->next().release().ptr();
    } catch (py::stop_iteration&) {
        // Caught before the general case: a null result with no error set is how CPython is told
        // of an iterator's end, so no StopIteration object is made.
        return nullptr;
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// A method as a vectorcall of CPython's own, past pybind11's dispatch, for
// the calls made once a record: find and get.
template <class T, PyObject* (*F)(T&, PyObject* const*, Py_ssize_t)>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t n) {
    try {
        auto* inst = reinterpret_cast<py::detail::instance*>(self);
        // The method descriptor has checked that self is an instance of the class before it calls,
        // so the unchecked pointer is good as long as T matches the class fast_method puts it on.
        // args are borrowed for the length of the call.
        return F(*inst->get_value_and_holder().template value_ptr<T>(), args, n);
    } catch (...) {
        set_python_error();
    }
    return nullptr;
}

PyObject* find_fast(IndexPy& ix, PyObject* const* args, Py_ssize_t n) {
    // The key and the record in one of the thread's own places.
    struct Place {
        KeyImage k;
        std::vector<std::byte> buf = std::vector<std::byte>(zr::kMaxRecord + 8);
    };
    // Both buffers keep their memory from call to call, so a find in a loop allocates no room for
    // its key or record. The thread owns them, so they can be used with the interpreter's lock
    // released.
    thread_local Place place;
    KeyImage& k = place.k;
    key_image_into(k, ix, *ix.file->data->layout, args, static_cast<size_t>(n), false);
    // A key with fewer values has an image whose tail was not written, and in this reused buffer
    // it may hold bytes of the key before. It must not reach the search for a full key.
    if (!k.full) throw py::value_error("find needs a value for every key segment (prefix takes fewer)");
    auto r = find_record(ix, k, false, place.buf);
    return r ? r->release().ptr() : py::none().release().ptr();
}

PyObject* get_fast(DataCore& d, PyObject* const* args, Py_ssize_t n) {
    if (n != 1) throw py::type_error("get(n) takes one record number");
    const long v = PyLong_AsLong(args[0]);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Where long has 64 bits a larger number gets this far, and the cast would wrap it: 4294967297
    // would read record 1.
    if (v < INT32_MIN || v > INT32_MAX) throw py::value_error("a record number of 32 bits");
    const int32_t number = static_cast<int32_t>(v);
    std::vector<std::byte>& buf = scratch();
    int16_t del = 0;
    size_t len = 0;
    call(*d.cs, [&] {
        const Slots s = slots(d);
        zr::detail::check(again([&] { return ZRGETD(s.k, number, buf.data(), &del, s.h); }), "ZRGETD", d.f().path());
        len = read_length(d, s);
    });
    return decode(*d.layout, buf.data(), len, number, del != 0).release().ptr();
}

// add(record, duplicates=None), keywords and all.
PyObject* add_fast(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    try {
        auto* inst = reinterpret_cast<py::detail::instance*>(self);
        DataCore& d = *inst->get_value_and_holder().template value_ptr<DataCore>();
        const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
        // Positional arguments come first in args and the values of the keywords follow them. For
        // add(rec, duplicates=True) n is 1, kwnames holds one name and its value is args[1].
        PyObject* rec = n >= 1 ? args[0] : nullptr;
        PyObject* dup = n >= 2 ? args[1] : nullptr;
        if (n > 2) throw py::type_error("add(record, duplicates=None) takes at most two arguments");
        for (Py_ssize_t i = 0; kwnames && i < PyTuple_GET_SIZE(kwnames); ++i) {
            const std::string name = py::str(PyTuple_GET_ITEM(kwnames, i)).cast<std::string>();
            PyObject* v = args[n + i];
            // A name is taken if its argument has not been given yet, so add(rec, record=rec) ends
            // in the same error as an unknown name.
            if (name == "record" && !rec) rec = v;
            else if (name == "duplicates" && !dup) dup = v;
            else throw py::type_error("add() got an unexpected or repeated argument '" + name + "'");
        }
        if (!rec) throw py::type_error("add() needs the record");
        std::optional<bool> flag;
        // None and an argument left out mean the same: flag stays empty and dup_flag falls back on
        // the file's setting. Other values go by their truth, and a failing __bool__ is passed on.
        if (dup && dup != Py_None) {
            const int t = PyObject_IsTrue(dup);
            if (t < 0) throw py::error_already_set();
            flag = t != 0;
        }
        std::vector<std::byte>& buf = scratch();
        // Encoded with the interpreter's lock held, since it reads Python objects. The locked call
        // below then works on plain bytes alone.
        const size_t len = encode(*d.layout, rec, buf.data());
        const char f = dup_flag(d, flag);
        const int32_t number = call(*d.cs, [&] { return add_one(d, buf.data(), len, f); });
        if (number == 0) Py_RETURN_NONE;
        return PyLong_FromLong(number);
    } catch (...) {
        set_python_error();
    }
    return nullptr;
}

// Puts the method on the class in place of pybind11's, with the same doc.
template <class Function>
void fast_method(py::handle cls, const char* name, Function f, const char* doc, int flags = METH_FASTCALL) {
    static std::vector<std::unique_ptr<PyMethodDef>> defs; // live as long as the types
    // The descriptor keeps a pointer to the definition, so each has an allocation of its own: the
    // vector may grow without moving them. The name and doc pointers are kept as they are, so they
    // have to be literals or live as long.
    defs.push_back(std::make_unique<PyMethodDef>(
        PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), flags, doc}));
    PyObject* descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), defs.back().get());
    if (!descr) throw py::error_already_set();
    // Set as an attribute of the class, which replaces the pybind11 method of that name, so this
    // must come after the class's own definitions.
    cls.attr(name) = py::reinterpret_steal<py::object>(descr);
}

template <class Walk>
void fast_iteration(py::handle cls) {
    auto* t = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Set after __next__ has been defined on the class, because defining that fills the same slot.
    // for loops and next() go through the slot and so reach iternext; a call of __next__ by name
    // still takes pybind11's way.
    t->tp_iternext = &iternext<Walk>;
    PyType_Modified(t);
}

} // namespace

PYBIND11_MODULE(_zr, m) {
    m.doc() = "The zr record manager: data files of records, B-tree index files over them, "
              "multi-user locking and dBase III interchange.";

    py::dict ns;
    // Python takes a class's __module__ from this name, so the exceptions show as zr.Error and not
    // under the name of this extension module.
    ns["__name__"] = "zr";
    py::exec(R"(
class Error(Exception):
    """A call of the library failed.

    status  the library's status (a negative number)
    call    the C call that answered it ("ZRADD")
    errno   the system's errno under the call, or 0
    str(e)  names the call and the file and gives the library's sentence."""
    def __init__(self, message, status=0, call="", errno=0):
        super().__init__(message)
        self.status = status
        self.call = call
        self.errno = errno

class LockedError(Error):
    """Another program held what the call needed; nothing changed: try again later (zr.retry_locked)."""

class ChangedError(Error):
    """Another program added or purged records since this client last looked; made again, the call goes on."""
)",
             ns);
    g_error = ns["Error"];
    g_locked = ns["LockedError"];
    g_changed = ns["ChangedError"];
    for (auto* o : {&g_error, &g_locked, &g_changed}) o->inc_ref(); // live as long as the process
    m.attr("Error") = g_error;
    m.attr("LockedError") = g_locked;
    m.attr("ChangedError") = g_changed;

    // Serves the methods pybind11 dispatches; the ones set by fast_method and fast_iteration call
    // set_python_error instead. An exception that is not a zr::error passes out of this lambda,
    // and pybind11 offers it to its other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const zr::error& e) {
            try {
                throw_py(e);
            } catch (py::error_already_set& err) {
                err.restore();
            }
        }
    });

    m.def("status_text", [](int s) { return std::string(zr_status_text(static_cast<int16_t>(s))); },
          py::arg("status"), "The library's sentence for a status value.");
    m.def(
        "format_version",
        [] {
            zr::Version v = zr::format_version();
            return py::make_tuple(v.major, v.minor);
        },
        "The (major, minor) version of the file format this library writes and reads.");
    m.def("sharing_available", &zr::Client::sharing_available,
          "Whether the system offers the file locks multi-user mode needs.");
    m.attr("LOCKED") = static_cast<int>(ZR_LOCKED);
    m.attr("RECORD_COUNT_CHANGED") = static_cast<int>(ZR_RECORD_COUNT_CHANGED);
    m.attr("FILE_EXISTS") = static_cast<int>(ZR_FILE_EXISTS);
    m.attr("NO_DATA_FILE") = static_cast<int>(ZR_NO_DATA_FILE);
    m.attr("BAD_RECORD_NUMBER") = static_cast<int>(ZR_BAD_RECORD_NUMBER);
    m.attr("DATA_NOT_OPEN") = static_cast<int>(ZR_DATA_NOT_OPEN);
    m.attr("INDEX_FILE_NOT_OPEN") = static_cast<int>(ZR_INDEX_FILE_NOT_OPEN);

    // ---- Client ----
    py::class_<ClientPy>(m, "Client", R"(A client of the library: its settings and up to five open data files.

    with zr.Client(multi_user=True) as c:
        people = c.create("people.dat", fields=[("id", "L"), ("name", "s", 20), ("born", "i")])
        people.add({"id": 1, "name": "Ada", "born": 1815})
        with people.create_index("people.idx", keys=[["name", "born"], ["id"]]) as idx:
            print(idx[1].find(1))

Settings are keyword arguments or properties: multi_user (share files with
other programs, with locks), auto_update (counters written and every write
flushed at each change), delete_reuse (an add takes the place of a deleted
record), float_precision (float keys are equal within 10 ** -p).
Leaving the with block (or close()) closes every file still open on it.)")
        .def(py::init([](bool multi_user, bool auto_update, bool delete_reuse, int float_precision) {
                 auto cs = std::make_shared<ClientState>();
                 cs->multi_user = multi_user;
                 cs->auto_update = auto_update;
                 cs->delete_reuse = delete_reuse;
                 cs->precision = float_precision;
                 // The client is made and set up under one hold of the mutex. If either step
                 // throws, no ClientPy is returned and cs goes with what it holds.
                 call(*cs, [&] {
                     cs->client.emplace();
                     apply_settings(*cs);
                 });
                 return ClientPy{cs};
             }),
             py::kw_only(), py::arg("multi_user") = false, py::arg("auto_update") = false,
             py::arg("delete_reuse") = false, py::arg("float_precision") = 3)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ClientPy& c, py::args) { call(*c.cs, [&] { c.cs->client.reset(); }); return false; })
        .def("close", [](ClientPy& c) { call(*c.cs, [&] { c.cs->client.reset(); }); },
             "Closes every data file still open on the client and gives its handle back.")
        .def_property_readonly("closed", [](ClientPy& c) { return !c.cs->client.has_value(); })
        .def_property(
            "multi_user", [](ClientPy& c) { return c.cs->multi_user; },
            [](ClientPy& c, bool on) {
                // On a closed client c() throws here, so setting a property raises while reading
                // it still gives the last value. The copy is written after the call, when the
                // value has been accepted.
                call(*c.cs, [&] { c.cs->c().multi_user(on); });
                c.cs->multi_user = on;
            },
            "Multi-user mode: files shared with other programs under locks.")
        .def_property(
            "auto_update", [](ClientPy& c) { return c.cs->auto_update; },
            [](ClientPy& c, bool on) {
                call(*c.cs, [&] { c.cs->c().auto_update(on); });
                c.cs->auto_update = on;
            },
            "Counters written and every write flushed to disk at each change.")
        .def_property(
            "delete_reuse", [](ClientPy& c) { return c.cs->delete_reuse; },
            [](ClientPy& c, bool on) {
                call(*c.cs, [&] { c.cs->c().delete_reuse(on); });
                c.cs->delete_reuse = on;
            },
            "An add takes the place of a deleted record.")
        .def_property(
            "float_precision", [](ClientPy& c) { return c.cs->precision; },
            [](ClientPy& c, int p) {
                call(*c.cs, [&] { c.cs->c().float_precision(static_cast<int16_t>(p)); });
                c.cs->precision = p;
            },
            "Float keys are equal within 10 to the power -float_precision.")
        .def(
            "create",
            [](py::object self, const std::string& path, py::object fields, py::object record_size, bool variable,
               py::object encoding) {
                ClientPy& c = self.cast<ClientPy&>();
                int32_t total = 0;
                std::vector<zr::Field> table;
                if (!fields.is_none()) table = field_table(fields.cast<py::sequence>(), total);
                // With fields alone the records are as long as the fields together. A record_size
                // above that is accepted and leaves bytes behind the last field; one below it is
                // refused, as the fields would not fit.
                int32_t size = record_size.is_none() ? total : record_size.cast<int32_t>();
                // From here on a negative size is what marks variable-length records, overriding a
                // record_size given as well.
                if (variable) size = -1;
                if (!variable && size <= 0)
                    throw py::value_error("a data file of fixed-length records needs fields or a record_size");
                if (!variable && size < total)
                    throw py::value_error("fields of " + std::to_string(total) + " bytes in records of " +
                                          std::to_string(size));
                auto f = call(*c.cs, [&] {
                    return size < 0 ? c.cs->c().create_variable(path, table) : c.cs->c().create(path, size, table);
                });
                return adopt(self, c.cs, std::move(f), encoding_of(encoding));
            },
            py::arg("path"), py::kw_only(), py::arg("fields") = py::none(), py::arg("record_size") = py::none(),
            py::arg("variable") = false, py::arg("encoding") = "utf-8",
            R"(Creates a new data file and opens it; a DataFile.

fields       [(name, type), (name, "s", length), ...]: the field table. Types:
             "s" text of the length given, "c" one character, "i"/"h" signed and
             "U"/"H" unsigned 16-bit, "l" signed and "L" unsigned 32-bit
             integers, "f" and "d" 32- and 64-bit floats. The fields lie one
             after another from the start of the record.
record_size  the record's length in bytes (default: the fields' total); a file
             without fields holds raw bytes.
variable     records of 1 to 65000 bytes each (raw bytes).
encoding     how "s" and "c" fields become str; None gives bytes.)")
        .def(
            "open",
            [](py::object self, const std::string& path, py::object encoding) {
                ClientPy& c = self.cast<ClientPy&>();
                auto f = call(*c.cs, [&] { return c.cs->c().open(path); });
                return adopt(self, c.cs, std::move(f), encoding_of(encoding));
            },
            py::arg("path"), py::kw_only(), py::arg("encoding") = "utf-8",
            "Opens an existing data file; a DataFile whose records are decoded through its field table.")
        .def(
            "import_dbase",
            [](py::object self, const std::string& path, const std::string& dbase, py::object encoding) {
                ClientPy& c = self.cast<ClientPy&>();
                auto f = call(*c.cs, [&] { return c.cs->c().import_dbase(path, dbase); });
                return adopt(self, c.cs, std::move(f), encoding_of(encoding));
            },
            py::arg("path"), py::arg("dbase"), py::kw_only(), py::arg("encoding") = "utf-8",
            "Creates the data file `path` holding the live records of the dBase III file `dbase` (each the "
            "dBase record's bytes, without a field table) and opens it.");

    // ---- DataFile ----
    py::class_<DataCore, DataPtr>(m, "DataFile", R"(An open data file.

data.add(record) -> number      data.get(n) -> Record      len(data)
data.delete(n), data.restore(n) data.update(n, record, move="refuse")
for rec in data: ...            (storage order, deleted records included)
data.create_index(path, keys=[["name", "born"], ["id"]]), data.open_index(path)
with data.lock(): ...           with data.lock_record(n): ...

A record is given as a dict of field values, a Record or a sequence of the
values in field order, or as bytes for a file without a field table; it is
read as a Record, a named tuple of the values with .number and .deleted.)")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](DataCore& d, py::args) {
                 // False is returned so that an exception raised in the with block goes on to the
                 // caller.
                 call(*d.cs, [&] { d.close(); });
                 return false;
             })
        .def(
            "close", [](DataCore& d) { call(*d.cs, [&] { d.close(); }); },
            "Writes what is pending and closes the file and its index files (every one opened or created over "
            "it and not closed yet, whether or not an IndexFile of it is still kept).")
        .def_property_readonly("closed", [](DataCore& d) { return !d.file || !d.file->is_open(); })
        .def_property_readonly("path", [](DataCore& d) { return d.f().path(); })
        .def_property_readonly("record_size", [](DataCore& d) { return d.layout->record_size; },
                               "The record size in bytes, -1 for variable-length records.")
        .def_property_readonly(
            "fields",
            [](DataCore& d) {
                py::list out;
                for (const FieldInfo& f : d.layout->fields) out.append(py::make_tuple(f.name, std::string(1, f.type), f.length));
                return out;
            },
            "The field table as [(name, type, length)]; empty for raw records.")
        .def_property_readonly("Record", [](DataCore& d) { return py::handle(reinterpret_cast<PyObject*>(d.layout->type)); },
                               "The Record type of this file.")
        .def_property(
            "duplicates", [](DataCore& d) { return d.duplicates; }, [](DataCore& d, bool on) { d.duplicates = on; },
            "Whether an add accepts a duplicate key in an index (default for add's duplicates=).")
        .def(
            "counters",
            [](DataCore& d) {
                zr::Counters c = call(*d.cs, [&] { return d.f().counters(); });
                py::dict out;
                out["records"] = c.records;
                out["deleted"] = c.deleted;
                out["record_size"] = c.record_size;
                out["current"] = c.current;
                out["fields"] = c.fields;
                return out;
            },
            "The header counters: records, deleted, record_size, current, fields.")
        .def("__len__", [](DataCore& d) { return call(*d.cs, [&] { return d.f().counters().records; }); },
             "The number of records, live and deleted.")
        .def(
            "add",
            [](DataCore& d, py::handle rec, std::optional<bool> dup) -> py::object {
                // fast_method puts add_fast in place of this one at the end of the module, and
                // does the same for get and find. A change to what one of these methods does has
                // to be made in both of its forms.
                std::vector<std::byte>& buf = scratch();
                const size_t len = encode(*d.layout, rec, buf.data());
                const char flag = dup_flag(d, dup);
                const int32_t n = call(*d.cs, [&] { return add_one(d, buf.data(), len, flag); });
                if (n == 0) return py::none();
                return py::int_(n);
            },
            py::arg("record"), py::arg("duplicates") = py::none(),
            "Adds a record and enters its keys in every open index: its number, or None when refused as a "
            "duplicate key.")
        .def(
            "add_many",
            [](DataCore& d, py::iterable records, std::optional<bool> dup) {
                const Layout& L = *d.layout;
                const char flag = dup_flag(d, dup);
                const size_t room = L.record_size >= 0 ? static_cast<size_t>(L.record_size) : zr::kMaxRecord;
                // About a megabyte of records is gathered before they are added, so one hold of
                // the mutex and one release of the interpreter's lock serve many: records of 24
                // bytes go 43690 at a time. The maximum with 1 covers records larger than that.
                const size_t chunk = std::max<size_t>(1, (1u << 20) / room);
                std::vector<std::byte> bytes;
                std::vector<size_t> lens;
                size_t added = 0;
                auto flush = [&] {
                    call(*d.cs, [&] {
                        // The records lie end to end in bytes, so at moves on by the length of the
                        // record just added, and this has to happen before i does: with lengths 5
                        // and 8 the second record begins at 5.
                        for (size_t i = 0, at = 0; i < lens.size(); at += lens[i], ++i)
                            if (add_one(d, bytes.data() + at, lens[i], flag) != 0) ++added;
                    });
                    bytes.clear();
                    lens.clear();
                };
                std::vector<std::byte>& buf = scratch();
                for (py::handle rec : records) {
                    size_t len = 0;
                    try {
                        len = encode(L, rec, buf.data());
                    } catch (...) {
                        flush(); // the records before the refused one are added, as by add()
                        throw;
                    }
                    // Copied out of scratch() before the next record is asked for. records may be
                    // a generator that reads from a file itself, and its get would overwrite the
                    // same buffer.
                    bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
                    lens.push_back(len);
                    if (lens.size() >= chunk) flush();
                }
                flush();
                return added;
            },
            py::arg("records"), py::arg("duplicates") = py::none(),
            "Adds the records in order, many to a release of the interpreter's lock: how many were added (the "
            "others were refused as duplicate keys). A value that cannot be a record stops it: the records "
            "before it are added.")
        .def(
            "get",
            [](DataCore& d, int32_t n) {
                std::vector<std::byte>& buf = scratch();
                int16_t del = 0;
                size_t len = 0;
                call(*d.cs, [&] {
                    const Slots s = slots(d);
                    zr::detail::check(again([&] { return ZRGETD(s.k, n, buf.data(), &del, s.h); }), "ZRGETD", d.f().path());
                    len = read_length(d, s);
                });
                return decode(*d.layout, buf.data(), len, n, del != 0);
            },
            py::arg("n"), "Record n (1 to len(data)), which becomes the current record.")
        .def(
            "delete", [](DataCore& d, int32_t n) { return call(*d.cs, [&] { return d.f().remove(n); }); },
            py::arg("n"), "Marks record n deleted: True, or False when it was so already.")
        .def(
            "restore", [](DataCore& d, int32_t n) { return call(*d.cs, [&] { return d.f().restore(n); }); },
            py::arg("n"), "Takes the deleted mark off record n: True, or False when it was not deleted.")
        .def(
            "update",
            [](DataCore& d, int32_t n, py::handle rec, const std::string& move) {
                // Settled before the record is encoded or the library called, so a misspelt move
                // changes nothing.
                zr::key_change kc;
                if (move == "refuse") kc = zr::key_change::refuse;
                else if (move == "allow") kc = zr::key_change::move;
                else if (move == "allow_duplicates") kc = zr::key_change::move_with_duplicates;
                else throw py::value_error("move is 'refuse', 'allow' or 'allow_duplicates', not '" + move + "'");
                std::vector<std::byte>& buf = scratch();
                // A whole record is built, as for an add. Fields a dict leaves out are written as
                // zeros and do not keep the old record's values.
                const size_t len = encode(*d.layout, rec, buf.data());
                const zr::update_result r = call(*d.cs, [&] {
                    return d.f().update(n, std::span<const std::byte>(buf.data(), len), kc);
                });
                switch (r) {
                case zr::update_result::in_place: return "in_place";
                case zr::update_result::moved: return "moved";
                case zr::update_result::key_changed: return "key_changed";
                case zr::update_result::duplicate: return "duplicate";
                }
                return "in_place";
            },
            py::arg("n"), py::arg("record"), py::kw_only(), py::arg("move") = "refuse",
            R"(Replaces record n. move: what may happen when a key changes:
"refuse" (nothing written: answers "key_changed"), "allow" (the record is
deleted and added anew with a new number; a duplicate key refused:
"duplicate"), "allow_duplicates". Answers "in_place", "moved",
"key_changed" or "duplicate".)")
        .def(
            "__iter__",
            [](DataPtr d) {
                DataWalk w;
                // The walk shares the DataCore, so the file is not closed by Python dropping the
                // DataFile while a walk is still held.
                w.d = std::move(d);
                return w;
            },
            "The records in storage order, deleted ones included.")
        .def(
            "create_index",
            [](DataPtr d, const std::string& path, py::sequence keys, uint16_t order, std::optional<bool> duplicates,
               std::optional<bool> fill) {
                // Reads Python objects, so it is done before call(). A mistake in the keys raises
                // here, before the duplicates setting is changed or a file is made.
                auto defs = index_defs(*d->layout, keys, order);
                if (duplicates) d->duplicates = *duplicates;
                return call(*d->cs, [&] {
                    // The count includes deleted records, so a file with nothing but deleted ones
                    // is still filled from its records by default. fill=False gives an empty index
                    // over a file that has records.
                    const bool from_records = fill.value_or(d->f().counters().records > 0);
                    return make_index_file(d, from_records ? d->f().index_records(path, defs)
                                                           : d->f().create_index(path, defs));
                });
            },
            py::arg("path"), py::kw_only(), py::arg("keys"), py::arg("order") = 0, py::arg("duplicates") = py::none(),
            py::arg("fill") = py::none(),
            R"(Creates an index file over this data file and opens it; an IndexFile.

keys        one list per index (1 to 8) of its key segments, each a field
            name or (type, offset[, size]) for raw records.
order       0: nodes of about 4 KB; 2 to 32000: nodes of 2 * order entries.
duplicates  whether adds accept duplicate keys from now on (the library
            decides at each add; this sets data.duplicates).
fill        enter the records already in the file (default: when there are any).)")
        .def(
            "open_index",
            [](DataPtr d, const std::string& path) {
                // make_index_file runs inside the call because it changes the data file's list of
                // indexes, which the mutex guards.
                return call(*d->cs, [&] { return make_index_file(d, d->f().open_index(path)); });
            },
            py::arg("path"), "Opens an index file made over this data file; an IndexFile.")
        .def(
            "lock",
            [](DataCore& d) {
                auto l = std::make_shared<LockPy>();
                l->cs = d.cs;
                l->lock.emplace(call(*d.cs, [&] { return d.f().lock(); }));
                return l;
            },
            "Locks the whole data file (multi-user mode) until the Lock is released: with data.lock(): ...")
        .def(
            "lock_record",
            [](DataCore& d, int32_t n) {
                auto l = std::make_shared<LockPy>();
                l->cs = d.cs;
                l->lock.emplace(call(*d.cs, [&] { return d.f().lock_record(n); }));
                return l;
            },
            py::arg("n"), "Locks record n (multi-user mode) until the Lock is released: with data.lock_record(n): ...")
        .def("purge", [](DataCore& d) { return call(*d.cs, [&] { return d.f().purge(); }); },
             "Removes the deleted records for good and builds the open index files again: how many went.")
        .def(
            "export_dbase", [](DataCore& d, const std::string& path) { return call(*d.cs, [&] { return d.f().export_dbase(path); }); },
            py::arg("path"),
            "Writes the live records into a new dBase III file, by columns built from the field table: the count "
            "of numbers too wide for their columns.");

    auto data_walk = py::class_<DataWalk>(m, "_DataWalk")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &DataWalk::next);
    fast_iteration<DataWalk>(data_walk);

    // ---- IndexFile, Index ----
    py::class_<IndexCore, IndexFilePtr>(m, "IndexFile", R"(An open index file: its indexes idx[0] to idx[len(idx) - 1].)")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](IndexCore& c, py::args) {
                 call(*c.data->cs, [&] { c.close(); });
                 return false;
             })
        .def("close", [](IndexCore& c) { call(*c.data->cs, [&] { c.close(); }); },
             "Writes what is pending and closes the index file. Until then (or the data file's close) it stays "
             "open and takes the data file's adds, whether or not this IndexFile is kept.")
        .def_property_readonly("closed", [](IndexCore& c) { return !c.place->file || !c.place->file->is_open(); })
        .def_property_readonly("path", [](IndexCore& c) { return c.f().path(); })
        .def("__len__", [](IndexCore& c) { return c.f().count(); })
        .def(
            "__getitem__",
            [](IndexFilePtr c, int nl) {
                const int count = c->f().count();
                // Counts from the end as for a Python list: of two indexes, -1 is number 1, while
                // -3 becomes -1 and is refused.
                if (nl < 0) nl += count;
                // An IndexError is also what ends Python's iteration over an object that has
                // __getitem__ but no __iter__, so a for loop over an IndexFile stops after its
                // last index.
                if (nl < 0 || nl >= count) throw py::index_error("no index " + std::to_string(nl));
                zr::Index ix = call(*c->data->cs, [&] { return c->f().index(static_cast<int16_t>(nl)); });
                // Holds the core itself, so the Index stays usable for as long as the index file
                // is open, even when the IndexFile object is gone.
                return IndexPy{c, std::move(ix), static_cast<int16_t>(nl)};
            },
            py::arg("nl"))
        .def(
            "lock",
            [](IndexCore& c) {
                auto l = std::make_shared<LockPy>();
                l->cs = c.data->cs;
                l->lock.emplace(call(*c.data->cs, [&] { return c.f().lock(); }));
                return l;
            },
            "Locks the whole index file (multi-user mode) until the Lock is released.");

    py::class_<IndexPy>(m, "Index", R"(One index of an index file, in key order.

idx.find(*key) -> Record | None     the record whose key equals the values
idx.prefix(*key) -> Record | None   the first whose key begins with them
for rec in idx: ...  reversed(idx)  every record in key order, or backwards
idx.range(start, stop)              keys from start up to (not including) stop

A key is given as its values, one per leading segment in order (a str or
bytes for a text segment, an int, a float), or as one tuple of them. A
range's start and stop may give fewer values than segments: the keys that
begin with them, or sort after them, count as at or after them. Each step is
a call on the index's own cursor: walk one range of an index at a time.)")
        .def_property_readonly("number", [](IndexPy& ix) { return ix.nl; })
        .def_property_readonly(
            "segments",
            [](IndexPy& ix) {
                const _zrkeys& k = ix.ix.segments();
                py::list out;
                for (int j = 0; j < k.numkey; ++j)
                    out.append(py::make_tuple(std::string(1, k.keytype[j]), k.offset[j], k.keysize[j]));
                return out;
            },
            "The key segments as [(type, offset, size)].")
        .def(
            "find",
            [](IndexPy& ix, py::args key) -> py::object {
                KeyImage k = key_image(ix, *ix.file->data->layout, key, false);
                if (!k.full) throw py::value_error("find needs a value for every key segment (prefix takes fewer)");
                auto r = find_record(ix, k, false);
                return r ? *r : py::none();
            },
            "The record whose key equals the values given, the first in index order among equals; None when none.")
        .def(
            "prefix",
            [](IndexPy& ix, py::args key) -> py::object {
                // Built with the end open, so a last text value covers its own bytes alone: 'Kn'
                // matches keys that go on after it. k.full stays false here and is not asked for.
                KeyImage k = key_image(ix, *ix.file->data->layout, key, true);
                auto r = find_record(ix, k, true);
                return r ? *r : py::none();
            },
            "The first record in key order whose key begins with the values given (a text value last counts "
            "its own bytes: 'Kn' finds 'Knuth'); None when none.")
        .def(
            "range",
            [](IndexPy& ix, py::object start, py::object stop, bool reverse, size_t batch) {
                IndexRangePy r;
                r.file = ix.file;
                r.nl = ix.nl;
                const Layout& L = *ix.file->data->layout;
                // Bounds are partial keys too, even with a value for every segment. That makes the
                // stop "Kn" the first key beginning with those letters, so "Knuth" is already
                // outside the range.
                auto image = [&](py::object v) {
                    py::tuple a = PyTuple_Check(v.ptr()) ? v.cast<py::tuple>() : py::make_tuple(v);
                    return key_image(ix, L, a, true);
                };
                if (!start.is_none()) r.start = image(start);
                if (!stop.is_none()) r.stop = image(stop);
                // A start at or after the stop leaves nothing between them.
                if (r.start && r.stop) {
                    py::tuple a = PyTuple_Check(start.ptr()) ? start.cast<py::tuple>() : py::make_tuple(start);
                    py::tuple b = PyTuple_Check(stop.ptr()) ? stop.cast<py::tuple>() : py::make_tuple(stop);
                    // Python's order of tuples, in which a shorter tuple comes before a longer one
                    // it begins. From ("Ada", 1815) to ("Ada",) is empty, since keys with "Ada"
                    // are at or after that stop; from ("Ada",) to ("Ada", 1815) is not.
                    r.empty = a >= b;
                }
                r.reverse = reverse;
                r.batch = batch;
                return r;
            },
            py::arg("start") = py::none(), py::arg("stop") = py::none(), py::kw_only(), py::arg("reverse") = false,
            py::arg("batch") = 1,
            R"(The records whose keys lie from start (included) up to stop (left out),
in key order or with reverse=True backwards; a bound of None is the index's
end. start and stop are a value or a tuple of the leading values. batch > 1
reads that many records at each call (faster; the walk then runs ahead of
the records it has given).)")
        .def(
            "__iter__",
            [](IndexPy& ix) {
                IndexRangePy r;
                r.file = ix.file;
                r.nl = ix.nl;
                // A range without bounds and with a batch of 1: the walk begins at the index's
                // first entry and runs until the library tells the end.
                return r.walk(false);
            },
            "Every record in key order.")
        .def(
            "__reversed__",
            [](IndexPy& ix) {
                IndexRangePy r;
                r.file = ix.file;
                r.nl = ix.nl;
                return r.walk(true);
            },
            "Every record in key order, from the last.");

    py::class_<IndexRangePy>(m, "IndexRange", "A range of an index: iterate it, or reversed() it.")
        .def("__iter__", [](IndexRangePy& r) { return r.walk(false); })
        .def("__reversed__", [](IndexRangePy& r) { return r.walk(true); });

    auto index_walk = py::class_<IndexWalk>(m, "_IndexWalk")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &IndexWalk::next);
    // This and the calls below change classes already registered with m, so they have to stay
    // after the definitions of these classes.
    fast_iteration<IndexWalk>(index_walk);
    fast_method(m.attr("Index"), "find", &fastcall<IndexPy, &find_fast>,
                "find(*key) -> Record | None\n\nThe record whose key equals the values given, the first in index "
                "order among equals; None when none.");
    // The flags must match the function's signature, as CPython goes by them when it calls.
    // add_fast takes the tuple of keyword names as a fourth parameter and needs METH_KEYWORDS;
    // find and get use the three-parameter form and the default flag.
    fast_method(m.attr("DataFile"), "add", &add_fast,
                "add(record, duplicates=None) -> int | None\n\nAdds a record and enters its keys in every open "
                "index: its number, or None when refused as a duplicate key (duplicates: accept them; None: "
                "data.duplicates).",
                METH_FASTCALL | METH_KEYWORDS);
    fast_method(m.attr("DataFile"), "get", &fastcall<DataCore, &get_fast>,
                "get(n) -> Record\n\nRecord n (1 to len(data)), which becomes the current record.");

    // ---- Locks ----
    py::class_<LockPy, std::shared_ptr<LockPy>>(m, "Lock", "An explicit lock, released when the with block ends or by release().")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](LockPy& l, py::args) { l.release(); return false; })
        .def("release", &LockPy::release, "Releases the lock now.")
        .def_property_readonly("held", [](LockPy& l) { return l.lock && l.lock->owns(); },
                               "Whether releasing gives something back (a lock inside one held already does not).");

    // ---- The C calls alone on the same work, for the benchmark ----
    m.def(
        "_c_add",
        [](DataCore& d, py::bytes blob, size_t size) {
            // Copied out of the Python object first, so that the timed loop can run without the
            // interpreter's lock. The copy is made before the clock starts.
            const std::string b = blob;
            const size_t n = b.size() / size;
            return call(*d.cs, [&] {
                // The slots are read and the clock is started inside the call, so neither waiting
                // for the mutex nor changing the interpreter's lock counts in the time.
                const Slots s = slots(d);
                auto t0 = std::chrono::steady_clock::now();
                for (size_t i = 0; i < n; ++i)
                    zr::detail::check(ZRADD(s.k, b.data() + i * size, static_cast<int32_t>(size), 'n', s.h), "ZRADD");
                return seconds_since(t0);
            });
        },
        "Seconds the C calls take to add the records of blob, each size bytes.");
    m.def(
        "_c_find",
        [](IndexPy& ix, py::bytes blob, size_t size) {
            const std::string b = blob;
            const size_t n = b.size() / size;
            return call(*ix.file->data->cs, [&] {
                const IndexSlots s = islots(*ix.file);
                std::vector<std::byte>& buf = scratch();
                auto t0 = std::chrono::steady_clock::now();
                for (size_t i = 0; i < n; ++i) {
                    int16_t del = 0;
                    // The same two library calls find makes for a record of fixed length, without
                    // the building of the key and the decoding, so the difference to find is the
                    // module's own cost.
                    zr::detail::check(ZRGETI(s.k, s.l, ix.nl, b.data() + i * size, buf.data(), &del, s.h), "ZRGETI");
                    int32_t rec = 0;
                    zr::detail::check(ZRSETD2I(s.k, s.l, ix.nl, &rec, s.h), "ZRSETD2I");
                }
                return seconds_since(t0);
            });
        },
        "Seconds the C calls of find take for each key of blob, each size bytes.");
    m.def(
        "_c_walk",
        [](IndexPy& ix, bool numbers) {
            auto [t, n] = call(*ix.file->data->cs, [&] {
                const IndexSlots s = islots(*ix.file);
                std::vector<std::byte>& buf = scratch();
                auto t0 = std::chrono::steady_clock::now();
                int16_t del = 0;
                int16_t st = ZRGETFI(s.k, s.l, ix.nl, buf.data(), &del, s.h);
                size_t n = 0;
                while (st == 0) {
                    int32_t rec = 0;
                    // With numbers off this measures the bare cursor steps; with it on, the same
                    // calls per record as an IndexWalk over fixed-length records.
                    if (numbers) zr::detail::check(ZRSETD2I(s.k, s.l, ix.nl, &rec, s.h), "ZRSETD2I");
                    ++n;
                    st = ZRGETNI(s.k, s.l, ix.nl, buf.data(), &del, s.h);
                }
                return std::make_pair(seconds_since(t0), n);
            });
            // The tuple is made after call() has returned, since the lambda itself runs without
            // the interpreter's lock and gives back a plain C++ pair.
            return py::make_tuple(t, n);
        },
        py::arg("index"), py::arg("numbers") = true,
        "Seconds the C calls of a walk of the index in key order take, and the records walked.");
}
