// The window entry points over the headless window system: FindWindow over open
// and foreign windows, window texts within the caller's count and buffer, the
// text-measurement road of the platform service with device contexts that must
// all be released, the border width, mouse capture, the print dialog, and which
// library holds which entry point.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime/array.h"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"
#include "host/runtime/host_hooks.h"
#include "host/runtime/host_settings.h"
#include "host/runtime/text.h"
#include "host/ui/text_metrics.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_settings.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_system.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt {

// A structure whose two long fields the text-extent entry points fill with the measured width and
// height.
QMRT_HOST_CLASS(t_ossize) {
  return HostClassBuilder("t_ossize", "")
      .structure()
      .variable("public long l_cx")
      .variable("public long l_cy")
      .build();
}

// l_copies starts at 1, so a test can tell whether the print dialog wrote the record. The class
// also serves as a structure the extent entry points must refuse.
QMRT_HOST_CLASS(t_printrecord) {
  return HostClassBuilder("t_printrecord", "")
      .structure()
      .variable("public boolean b_allpages")
      .variable("public long l_copies = 1")
      .variable("public string s_printer")
      .build();
}

namespace testing {
namespace {

using nlohmann::json;

class EntryPointsTest : public RuntimeTest {
 protected:
  // Calls an entry point as the runtime calls a declared external function.
  Value entry(const char* library, const char* name, std::vector<Value> args, bool* ok = nullptr) {
    ExternalFunction fn = find_external(library, name);
    EXPECT_NE(fn, nullptr) << library << " " << name;
    if (!fn) return Value();
    // The return value is cleared first, so an entry point that sets none yields an empty Value
    // rather than the previous call's value.
    rt().context().return_value = Value();
    SysCall c(rt().context(), args.data(), static_cast<int>(args.size()));
    bool completed = fn(c);
    if (ok)
      *ok = completed;
    else
      EXPECT_TRUE(completed);
    // The result is moved out, so the context holds no return value between calls.
    return std::move(rt().context().return_value);
  }
  // Runs a system function such as handle or send over the arguments, in the same way entry runs
  // an entry point.
  Value sys(const char* name, std::vector<Value> args) {
    const SystemFunctionEntry* e = find_system_function(name);
    rt().context().return_value = Value();
    SysCall c(rt().context(), args.data(), static_cast<int>(args.size()));
    EXPECT_TRUE(e->fn(c)) << name;
    return std::move(rt().context().return_value);
  }
  Object* window(const json& desc) {
    std::string error;
    Object* w = build_window(rt(), desc, &error);
    EXPECT_NE(w, nullptr) << error;
    return w;
  }
  // The window system's handle for an object is the number the entry points take as a window.
  uint32_t handle(Object* o) { return rt().service<WindowSystem>().handle_of(o); }
  WindowSystem& ws() { return rt().service<WindowSystem>(); }
};

TEST_F(EntryPointsTest, FindWindowSearchesOpenAndForeignWindows) {
  Object* frame = window({{"class", "w_frame"}, {"title", "Main"}});
  Object* order = window({{"class", "w_order"}, {"title", "Orders"}});
  std::string error;
  // A foreign window with a fixed handle, 70000, that the runtime never opened, which FindWindow
  // must still find.
  error = apply_host_settings(
      rt(), {{"foreign_windows", {{{"class", "FNWND380"}, {"title", "Other"}, {"handle", 70000}}}}});
  ASSERT_TRUE(error.empty()) << error;
  struct Case {
    const char* library;
    const char* entry;
    Value os_class;
    Value title;
    uint32_t expected;
  };
  // Class and title must both match, with case ignored in the names and in the library. A null
  // class matches any class. A title that belongs to no window answers 0.
  const Case kCases[] = {
      {"user32.dll", "FindWindowA", String("FNWND380"), String("Main"), handle(frame)},
      {"user32.dll", "FindWindowA", String("FNWNS380"), String("Main"), 0},
      {"USER32.DLL", "FindWindowA", String("fnwns380"), String("ORDERS"), handle(order)},
      {"libuser43.so", "FindWindowA", String("FNWND380"), String("Other"), 70000},
      {"libuser43.sl", "FindWindowA", Null(kTypeString), String("Orders"), handle(order)},
      {"user32.dll", "FindWindowW", String("FNWND380"), String("Nope"), 0},
  };
  for (const Case& c : kCases) {
    // The arguments are copied into local values because they are passed by reference.
    Value cls = c.os_class, title = c.title;
    EXPECT_EQ(entry(c.library, c.entry, {Value::reference_to(cls), Value::reference_to(title)}).to_int64(),
              c.expected)
        << c.library << " " << c.title.str();
  }
  // Once the window is destroyed, its handle is gone, so the search that found it now answers 0.
  rt().destroy_object(order);
  Value cls = String("FNWNS380"), title = String("Orders");
  EXPECT_EQ(
      entry("user32.dll", "FindWindowA", {Value::reference_to(cls), Value::reference_to(title)}).to_int64(),
      0);
}

TEST_F(EntryPointsTest, WindowTextsStayWithinTheCountAndTheBuffer) {
  // The static text holds the UTF-8 bytes of "Grüße" and an emoji (in JSON each
  // byte of a runtime text is the code point of its number).
  json desc = json::parse(R"({"class": "w_text", "title": "Orders", "controls": [
      {"name": "cb_ok", "class": "commandbutton", "text": "OK"},
      {"name": "st_1", "class": "statictext"}]})");
  desc["controls"][1]["text"] = text::bytes_to_utf8(
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80");
  Object* w = window(desc);
  Object* cb = variable(w, "control")->array()->items()[0].object();
  Object* st = variable(w, "control")->array()->items()[1].object();
  struct Case {
    const char* entry;
    uint32_t hwnd;
    size_t buffer;
    int64_t count;
    uint32_t copied;
    const char* text;  // the buffer afterwards
  };
  // For the A form, count includes room for a terminator, so 4 copies 3 bytes, and a 2-character
  // buffer caps the copy at 2 whatever the count. The W form counts UTF-16 units. A count of 8
  // leaves room for 7: the 6 characters fit, but the emoji would bring the total to 8, so it is
  // left out whole. A count of 9 copies all 8.
  const Case kCases[] = {
      {"GetWindowTextA", handle(w), 255, 255, 6, "Orders"},
      {"GetWindowTextA", handle(w), 255, 4, 3, "Ord"},
      {"GetWindowTextA", handle(w), 2, 255, 2, "Or"},
      {"GetWindowTextA", handle(w), 255, 0, 0, "(unchanged)"},
      {"GetWindowTextA", 12345, 255, 255, 0, "(unchanged)"},
      {"GetWindowTextA", handle(cb), 255, 255, 2, "OK"},
      {"GetWindowTextW", handle(st), 255, 4, 3, "Gr\xC3\xBC"},
      {"GetWindowTextW", handle(st), 255, 8, 6,
       "Gr\xC3\xBC\xC3\x9F"
       "e "},  // the emoji needs two units more
      {"GetWindowTextW", handle(st), 255, 9, 8,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    // The buffer is all spaces of the given length, so a call that copies nothing leaves it
    // exactly as "(unchanged)" expects.
    Value buffer = String(std::string(c.buffer, ' '));
    EXPECT_EQ(entry("user32.dll", c.entry,
                    {ULong(c.hwnd), Value::reference_to(buffer), ULong(static_cast<uint32_t>(c.count))})
                  .to_int64(),
              c.copied)
        << c.entry << " " << c.count;
    std::string expected = std::string(c.text) == "(unchanged)" ? std::string(c.buffer, ' ') : c.text;
    EXPECT_EQ(buffer.str(), expected) << c.entry << " " << c.count;
  }
}

// The platform service's way of measuring: a temporary static text on the
// window, its font selected into a device context, the extent, and everything
// released and closed again.
TEST_F(EntryPointsTest, MeasuringThroughAControlsFontReleasesEveryContext) {
  Object* w = window({{"class", "w_frame"}, {"title", "Main"}});
  Value win = ObjectValue(w, w->cls->type_word());
  Class* statictext = rt().find_class("statictext");
  // A null statictext reference, which openuserobject fills with a new control on the window.
  Value st = ObjectValue(nullptr, statictext->type_word());
  ASSERT_EQ(call(win, "openuserobject", {Value::reference_to(st)}).to_int64(), 1);
  // The font properties are set before the font is asked for, so the handle that send answers
  // describes Arial, -12, weight 700, as measured below.
  set_variable(st.object(), "facename", String("Arial"));
  set_variable(st.object(), "textsize", Integer(-12));
  set_variable(st.object(), "weight", Integer(700));
  uint32_t hwnd = static_cast<uint32_t>(sys("handle", {st}).to_int64());
  ASSERT_NE(hwnd, 0u);
  // The window system counts each device context that GetDC opens until it is released.
  uint32_t hdc = static_cast<uint32_t>(entry("libgdi43.so", "GetDC", {ULong(hwnd)}).to_int64());
  ASSERT_NE(hdc, 0u);
  // The handle that send answers is then selected into the context as its font.
  uint32_t hfont = static_cast<uint32_t>(
      sys("send", {Long(static_cast<int32_t>(hwnd)), Integer(49), Long(0), Long(0)}).to_int64());
  ASSERT_NE(hfont, 0u);
  EXPECT_NE(entry("libgdi43.so", "SelectObject", {ULong(hdc), ULong(hfont)}).to_int64(), 0);
  Value size = rt().new_structure(rt().find_class("t_ossize"));
  EXPECT_TRUE(entry("libgdi43.so", "GetTextExtentPoint32A",
                    {ULong(hdc), String("Total"), Long(5), Value::reference_to(size)})
                  .as_bool());
  // The extent through the context must equal measure_text for the same font and text.
  TextExtent expected = measure_text(Font{"Arial", -12, 700, false, false}, bytes_to_code_points("Total"));
  EXPECT_EQ(whole_variable(size.object(), "l_cx"), expected.cx);
  EXPECT_EQ(whole_variable(size.object(), "l_cy"), expected.cy);
  EXPECT_EQ(ws().open_dc_count(), 1u);
  // ReleaseDC answers 0 and leaves the context open when the handle is not the context's own
  // window. A second release of the same pair also answers 0.
  EXPECT_EQ(entry("libgdi43.so", "ReleaseDC", {ULong(hwnd + 1), ULong(hdc)}).to_int64(),
            0);  // not its window
  EXPECT_EQ(entry("libgdi43.so", "ReleaseDC", {ULong(hwnd), ULong(hdc)}).to_int64(), 1);
  EXPECT_EQ(entry("libgdi43.so", "ReleaseDC", {ULong(hwnd), ULong(hdc)}).to_int64(), 0);  // released already
  // After the temporary control closes, no context is open, and exactly one was ever taken.
  EXPECT_EQ(call(win, "closeuserobject", {st}).to_int64(), 1);
  EXPECT_EQ(ws().open_dc_count(), 0u);
  EXPECT_EQ(ws().dcs_taken(), 1);
}

TEST_F(EntryPointsTest, TextExtentRefusesWhatItCannotMeasure) {
  Object* w = window({{"class", "w_frame"}, {"title", "Main"}});
  // One context serves every case; it is never released.
  uint32_t hdc = static_cast<uint32_t>(entry("user32.dll", "GetDC", {ULong(handle(w))}).to_int64());
  struct Case {
    const char* entry;
    uint32_t hdc;
    const char* text;
    int32_t count;
    bool ok;
  };
  // count is in bytes for the A form and in UTF-16 units for the W form. It may be shorter than
  // the text but never longer. "ü" plus the emoji make 3 units.
  const Case kCases[] = {
      {"GetTextExtentPoint32A", hdc, "abc", 3, true},
      {"GetTextExtentPoint32A", hdc, "abc", 2, true},
      {"GetTextExtentPoint32A", hdc, "abc", 4, false},                       // past the text
      {"GetTextExtentPoint32A", hdc, "abc", -1, false},                      // a 16-bit length that wrapped
      {"GetTextExtentPoint32A", 999, "abc", 3, false},                       // no such context
      {"GetTextExtentPoint32W", hdc, "\xC3\xBC\xF0\x9F\x98\x80", 3, true},   // 1 + 2 UTF-16 units
      {"GetTextExtentPoint32W", hdc, "\xC3\xBC\xF0\x9F\x98\x80", 2, false},  // would split the pair
  };
  for (const Case& c : kCases) {
    Value size = rt().new_structure(rt().find_class("t_ossize"));
    // l_cx is preset to -7, so a failing call can be seen to leave the structure untouched.
    set_variable(size.object(), "l_cx", Long(-7));
    EXPECT_EQ(
        entry("gdi32.dll", c.entry, {ULong(c.hdc), String(c.text), Long(c.count), Value::reference_to(size)})
            .as_bool(),
        c.ok)
        << c.entry << " " << c.count;
    if (!c.ok) {
      EXPECT_EQ(whole_variable(size.object(), "l_cx"), -7);
    }
  }
  // A structure of another class is refused, even when the text and count are valid.
  Value not_a_size = rt().new_structure(rt().find_class("t_printrecord"));
  EXPECT_FALSE(entry("gdi32.dll", "GetTextExtentPoint32A",
                     {ULong(hdc), String("a"), Long(1), Value::reference_to(not_a_size)})
                   .as_bool());
  // 4242 is not a handle the window system gave out, so SelectObject answers 0.
  EXPECT_EQ(entry("gdi32.dll", "SelectObject", {ULong(hdc), ULong(4242)}).to_int64(), 0);
  EXPECT_EQ(ws().open_dc_count(), 1u);  // the test left one open: the count shows it
}

TEST_F(EntryPointsTest, BorderWidthAndMouseCapture) {
  Object* a = window({{"class", "w_frame"}});
  Object* b = window({{"class", "w_order"}});
  std::string error;
  error = apply_host_settings(rt(), {{"border_width", 2}});
  ASSERT_TRUE(error.empty()) << error;
  // border starts at -1 to show whether the call wrote it. The first action fills in the
  // configured 2 and answers true. The second answers false and writes nothing.
  Value border = Integer(-1);
  EXPECT_TRUE(
      entry("libuser43.so", "SystemParametersInfoA", {UInt(5), UInt(0), Value::reference_to(border), UInt(0)})
          .as_bool());
  EXPECT_EQ(border.as_int16(), 2);
  border = Integer(-1);
  EXPECT_FALSE(
      entry("user32.dll", "SystemParametersInfoW", {UInt(6), UInt(0), Value::reference_to(border), UInt(0)})
          .as_bool());
  EXPECT_EQ(border.as_int16(), -1);

  // SetCapture answers the window that held the capture before: 0 at first, then a when b takes
  // over. ReleaseCapture answers 1 only while something is captured.
  EXPECT_EQ(entry("user32.dll", "ReleaseCapture", {}).to_int64(), 0);  // nothing to release
  EXPECT_EQ(entry("user32.dll", "SetCapture", {ULong(handle(a))}).to_int64(), 0);
  EXPECT_EQ(entry("user32.dll", "SetCapture", {ULong(handle(b))}).to_int64(), handle(a));
  EXPECT_EQ(entry("user32.dll", "ReleaseCapture", {}).to_int64(), 1);
  EXPECT_EQ(entry("user32.dll", "ReleaseCapture", {}).to_int64(), 0);
  // An unknown window takes no capture, so nothing is captured afterwards.
  EXPECT_EQ(entry("user32.dll", "SetCapture", {ULong(777)}).to_int64(),
            0);  // no such window: nothing captured
  EXPECT_EQ(ws().capture(), 0u);
}

TEST_F(EntryPointsTest, ThePrintDialogAnswersAsScripted) {
  Object* w = window({{"class", "w_frame"}});
  std::string error;
  // The settings script the dialog's answer: result 1, printer Laser and l_copies 3 written into
  // the record.
  error = apply_host_settings(
      rt(), {{"print_dialog", {{"result", 1}, {"printer", "Laser"}, {"fields", {{"l_copies", 3}}}}}});
  ASSERT_TRUE(error.empty()) << error;
  // Both libraries hold the same entry point. Each pass makes two calls, one with a window and one
  // without, and the dialog records both, so four calls are recorded in all.
  for (const char* library : {"qmvm80.dll", "qmvm80u.dll"}) {
    Value record = rt().new_structure(rt().find_class("t_printrecord"));
    // s_printer is padded to 90 spaces, and the first recorded call shows that padding as
    // received, before Laser overwrites it.
    set_variable(record.object(), "s_printer", String(std::string(90, ' ')));
    EXPECT_EQ(entry(library, "QEL_PrintDlg", {ULong(handle(w)), Value::reference_to(record)}).to_int64(), 1);
    EXPECT_EQ(string_variable(record.object(), "s_printer"), "Laser");
    EXPECT_EQ(whole_variable(record.object(), "l_copies"), 3);
    // Without a window the dialog does not show and the record stays.
    Value other = rt().new_structure(rt().find_class("t_printrecord"));
    EXPECT_EQ(entry(library, "QEL_PrintDlg", {ULong(0), Value::reference_to(other)}).to_int64(), 0);
    EXPECT_EQ(whole_variable(other.object(), "l_copies"), 1);
  }
  ASSERT_EQ(ws().print_calls.size(), 4u);
  EXPECT_EQ(ws().print_calls[0].received["fields"]["s_printer"], std::string(90, ' '));
}

TEST_F(EntryPointsTest, EachEntryPointLivesInItsPlatformsLibraries) {
  struct Case {
    const char* library;
    const char* entry;
    bool present;
  };
  // Library names match with case ignored. GetDC lives in user32.dll and libgdi43 but not in
  // libuser43 or gdi32.dll. The W form of the extent lives in gdi32.dll but not in libgdi43.so,
  // and libuser43.so has no FindWindowW.
  const Case kCases[] = {
      {"user32.dll", "GetDC", true},
      {"libgdi43.so", "GetDC", true},
      {"libgdi43.sl", "ReleaseDC", true},
      {"libuser43.so", "GetDC", false},
      {"gdi32.dll", "GetDC", false},
      {"libuser43.sl", "FindWindowA", true},
      {"libuser43.so", "FindWindowW", false},
      {"gdi32.dll", "GetTextExtentPoint32W", true},
      {"libgdi43.so", "GetTextExtentPoint32W", false},
      {"qmvm80.dll", "QEL_PrintDlg", true},
      {"qmvm80u.dll", "QEL_PrintDlg", true},
      {"qelcom32.dll", "QEL_PrintDlg", false},
      {"USER32.DLL", "SetCapture", true},
      {"user32.dll", "SendMessageA", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(find_external(c.library, c.entry) != nullptr, c.present) << c.library << " " << c.entry;
}

TEST_F(EntryPointsTest, AControlsFontFollowsItsProperties) {
  Object* w = window(json::parse(R"({"class": "w_f", "controls": [{"name": "st", "class": "statictext"}]})"));
  Object* st = variable(w, "control")->array()->items()[0].object();
  uint32_t h = handle(st);
  // The same message asks for the control's font each time. A default statictext's font equals
  // Font{}, and an unknown window answers 0.
  Value msg = UInt(49);
  uint32_t f1 = static_cast<uint32_t>(
      entry("user32.dll", "SendMessageA", {ULong(h), msg, ULong(0), Long(0)}).to_int64());
  EXPECT_EQ(*ws().font(f1), Font{});
  // Changing italic gives a new font handle, so a handle that was fetched earlier keeps describing
  // the old font.
  set_variable(st, "italic", Boolean(true));
  uint32_t f2 = static_cast<uint32_t>(
      entry("user32.dll", "SendMessageA", {ULong(h), msg, ULong(0), Long(0)}).to_int64());
  EXPECT_NE(f1, f2);
  EXPECT_TRUE(ws().font(f2)->italic);
  EXPECT_EQ(entry("user32.dll", "SendMessageA", {ULong(99999), msg, ULong(0), Long(0)}).to_int64(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace qmrt
