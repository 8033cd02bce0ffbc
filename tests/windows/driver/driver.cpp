// Test driver for the Windows programs of this project.
//
//   driver64.exe [options] -- PROGRAM.exe [ARGS...]
//
// Starts PROGRAM, watches every visible top-level window of that process
// and prints one JSON object per line on stdout, each with "t", the
// milliseconds since the start:
//   {"event":"start",...}   the program started (pid, command line)
//   {"event":"seen",...}    a new window, at once (class, caption), even one
//                           that goes before it is stable
//   {"event":"box",...}     a message box (caption, text, icon, buttons, owner)
//   {"event":"dialog",...}  any other window (title, every child control)
//   {"event":"gone",...}    a reported window that disappeared
//   {"event":"action",...}  what the script did to a window
//   {"event":"error",...}   a script step that could not be applied
//   {"event":"timeout"}     the global timeout ran out; the process is killed
//   {"event":"exit","code":N}  always last
//
// Options:
//   --cmdline TEXT    the raw command line to pass (default: built from
//                     PROGRAM and ARGS with the usual quoting rules)
//   --timeout SEC     global timeout (default 30), counted from the first
//                     window the program shows; until then it has at least
//                     60 s (Wine can be slow to start a program on a busy
//                     machine)
//   --settle MS       how long a window must stay unchanged before it is
//                     reported (default 250)
//   --env NAME=VALUE  set an environment variable for the program
//   --unset-env NAME  remove one from the program's environment
//   --fonts           each control of a dialog report also carries "font",
//                     the lfHeight of its font (0: none of its own)
// Script, applied in order to each window as it appears; a window takes
// steps up to and including the first one that ends its turn:
//   --set-text ID=TEXT   set a control's text
//   --set-text-escaped ID=TEXT  the same, with each \uXXXX in TEXT standing
//                        for that UTF-16 unit (a lone surrogate, say, which
//                        no command line can carry)
//   --check ID=0|1       click a check box until it has this state
//   --press TEXT         click the button with this text ('&' ignored); ends
//   --press-id ID        click the button with this id (or send WM_COMMAND); ends
//   --close              send WM_CLOSE; ends
//   --wait-close         do nothing and wait for the window to go; ends
//   --kill               terminate the process; ends
//   --watch              report the window again whenever it changes, until
//                        the next window appears; ends
//   --dpi N              the window moves to a monitor of N dots per inch: it
//                        gets WM_DPICHANGED from inside its process (the hook
//                        library sends it, with the rectangle scaled to N),
//                        and is reported again ("again":true) once still
//   --move X,Y           move the window to these screen coordinates (a box
//                        out of the way of the dialog behind it)
//   --wait-file PATH     wait until the file PATH exists (a controller, such
//                        as a script that takes screen shots, says when the
//                        driver may go on); the global timeout still applies
//   --report-owner       report the window's owner again now (for instance
//                        the main dialog behind a box: its meter, its status
//                        line); the report carries "again":true and the
//                        owner's first seq
//   --again              ends the turn before it; the steps after it go to
//                        a window that is already open instead of a new one:
//                        once the window of the previous turn has gone, the
//                        newest reported window that was open before it (the
//                        dialog behind an answered box) is reported again
//                        ("again":true, its first seq) when it has been still
//                        for the settle time since, and takes the next turn
// A window that appears after the script is used up is only reported. One
// that appears while an --again is pending is reported and waits: it takes
// the next turn after the one that --again began, if still open.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Step {
  enum Kind {
    SetText,
    Check,
    Press,
    PressId,
    Close,
    WaitClose,
    Kill,
    Watch,
    ReportOwner,
    Again,
    Move,
    WaitFile,
    Dpi
  } kind;
  int id = 0;
  std::wstring text;
};

struct Tracked {
  HWND hwnd;
  int seq;
  std::wstring signature;
  DWORD stableSince;
  bool reported;
  bool watch;
  bool alive;
  bool waiting;  // reported while an --again was pending; its turn is still to come
};

// Every window seen, in the order they appeared.
std::vector<Tracked> Windows;

DWORD TargetPid = 0;
HANDLE TargetProcess = nullptr;
// The global timeout, if any: the tick count when it runs out.
const double StartAllowanceSec = 60;
bool HasDeadline = false;
DWORD Deadline = 0;
bool PastDeadline() { return HasDeadline && (LONG)(GetTickCount() - Deadline) > 0; }

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
  return s;
}

std::string Json(const std::wstring& w) {
  std::string s = Utf8(w), out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string Hwnd(HWND h) {
  char buf[32];
  snprintf(buf, sizeof buf, "%llu", (unsigned long long)(ULONG_PTR)h);
  return buf;
}

DWORD StartTick = 0;

// Every event carries "t", the milliseconds since the program was started.
void Emit(const std::string& line) {
  std::string l = line;
  if (l.size() > 1 && l.back() == '}') l.insert(l.size() - 1, ",\"t\":" + std::to_string(GetTickCount() - StartTick));
  fputs(l.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

// Text of a window of another process: WM_GETTEXT is marshalled across
// processes, and edit controls only answer that way.
std::wstring TextOf(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &len)) {
    wchar_t buf[1024];
    int n = GetWindowTextW(h, buf, 1024);
    return std::wstring(buf, n > 0 ? n : 0);
  }
  std::vector<wchar_t> buf(len + 2, 0);
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, (WPARAM)buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG, 1000, &got);
  return std::wstring(buf.data());
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256];
  int n = GetClassNameW(h, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring StripAmp(const std::wstring& s) {
  std::wstring r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&') {
      if (i + 1 < s.size() && s[i + 1] == L'&') r += s[++i];
      continue;
    }
    r += s[i];
  }
  return r;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

bool IsButtonClass(const std::wstring& cls) { return _wcsicmp(cls.c_str(), L"Button") == 0; }
bool IsStaticClass(const std::wstring& cls) { return _wcsicmp(cls.c_str(), L"Static") == 0; }

// Which of the standard icons a static icon control shows. Icon handles are
// private to their process, so the question is answered inside the program
// under test by the hook library that lies beside this driver
// (driverhook64.dll, see hook.cpp), through a window property.
HMODULE HookLibrary = nullptr;
HOOKPROC HookProc = nullptr;

// Asks the hook library, loaded into the program that owns `window`, the
// question `query` (a registered message name); it leaves the answer in the
// window property `answer`, never null. Returns it, 0 when no answer came
// (an earlier answer is removed first).
ULONG_PTR AskHook(HWND window, const wchar_t* query, const wchar_t* answer, WPARAM argument = 0) {
  if (!HookProc) return 0;
  RemovePropW(window, answer);
  UINT message = RegisterWindowMessageW(query);
  DWORD thread = GetWindowThreadProcessId(window, nullptr);
  // The first query also loads the hook library into the other process,
  // which can take a while on a busy machine: a few tries.
  for (int tries = 0; tries < 3; ++tries) {
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, HookProc, HookLibrary, thread);
    if (!hook) return 0;
    DWORD_PTR r = 0;
    SendMessageTimeoutW(window, message, argument, 0, SMTO_ABORTIFHUNG, 5000, &r);
    UnhookWindowsHookEx(hook);
    ULONG_PTR value = (ULONG_PTR)GetPropW(window, answer);
    if (value) return value;
    Sleep(100);
  }
  return 0;
}

const char* IconKind(HWND stat) {
  DWORD_PTR icon = 0;
  if (!SendMessageTimeoutW(stat, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &icon) || !icon) return "none";
  if (!HookProc) return "unknown";
  static const char* const names[] = {"unknown", "none", "error", "question", "exclamation", "information", "other"};
  ULONG_PTR kind = AskHook(stat, L"TarvokDriverIconQuery", L"TarvokDriverIcon");
  return kind < 7 ? names[kind] : "unknown";
}

// --fonts: the lfHeight of a control's font, as the hook library reads it
// (16 bits with bit 16 set); null when it could not tell.
bool ReportFonts = false;

std::string FontHeight(HWND control) {
  ULONG_PTR answer = AskHook(control, L"TarvokDriverFontQuery", L"TarvokDriverFont");
  return answer ? std::to_string((short)(answer & 0xFFFF)) : "null";
}

void LoadHookLibrary(const wchar_t* self) {
  std::wstring path = self;
  size_t slash = path.find_last_of(L"\\/");
  path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
         (sizeof(void*) == 8 ? L"driverhook64.dll" : L"driverhook32.dll");
  HookLibrary = LoadLibraryW(path.c_str());
  if (HookLibrary) HookProc = (HOOKPROC)(void*)GetProcAddress(HookLibrary, "DriverHookProc");
}

// A message box is a dialog of the standard class whose children are only
// buttons and statics, one of them the text (id 0xFFFF).
bool LooksLikeBox(HWND h) {
  if (ClassOf(h) != L"#32770") return false;
  bool text = false;
  for (HWND c : Children(h)) {
    std::wstring cls = ClassOf(c);
    if (!IsButtonClass(cls) && !IsStaticClass(cls)) return false;
    if (IsStaticClass(cls) && (GetDlgCtrlID(c) & 0xFFFF) == 0xFFFF) text = true;
  }
  return text;
}

std::wstring Signature(HWND h) {
  std::wstring s = TextOf(h) + L"|" + std::to_wstring(IsWindowVisible(h));
  for (HWND c : Children(h)) {
    s += L"|" + std::to_wstring(GetDlgCtrlID(c)) + L":" + ClassOf(c) + L":" + TextOf(c) + L":" +
         std::to_wstring(((GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) ? 1 : 0) +
                         ((GetWindowLongW(c, GWL_STYLE) & WS_DISABLED) ? 2 : 0));
  }
  return s;
}

std::string RectJson(const RECT& r) {
  char buf[96];
  snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
  return buf;
}

std::string OwnerJson(HWND h) {
  HWND owner = GetWindow(h, GW_OWNER);
  std::string s = "\"owner\":" + Hwnd(owner);
  if (owner) s += ",\"owner_caption\":" + Json(TextOf(owner));
  return s;
}

// A window's report; AGAIN marks one that was reported before.
std::string Report(const Tracked& t, bool again = false) {
  HWND h = t.hwnd;
  RECT r;
  GetWindowRect(h, &r);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // Where the window would be if it were centred the way a dialog centres
  // itself: (screen + left - right) / 2.
  int cx = (sw + r.left - r.right) / 2, cy = (sh + r.top - r.bottom) / 2;
  std::string common = "\"seq\":" + std::to_string(t.seq) + ",\"hwnd\":" + Hwnd(h) + ",\"class\":" + Json(ClassOf(h)) +
                       ",\"caption\":" + Json(TextOf(h)) + "," + OwnerJson(h) + ",\"rect\":" + RectJson(r) +
                       ",\"screen\":[" + std::to_string(sw) + "," + std::to_string(sh) +
                       "],\"centred\":" + ((r.left == cx && r.top == cy) ? "true" : "false") +
                       ",\"enabled\":" + (IsWindowEnabled(h) ? "true" : "false") + (again ? ",\"again\":true" : "");
  if (LooksLikeBox(h)) {
    std::wstring text;
    const char* icon = "none";
    std::string buttons;
    for (HWND c : Children(h)) {
      std::wstring cls = ClassOf(c);
      LONG style = GetWindowLongW(c, GWL_STYLE);
      int id = GetDlgCtrlID(c) & 0xFFFF;
      if (IsStaticClass(cls) && id == 0xFFFF) text = TextOf(c);
      if (IsStaticClass(cls) && (style & SS_TYPEMASK) == SS_ICON && (style & WS_VISIBLE)) {
        const char* k = IconKind(c);
        if (strcmp(k, "none") != 0) icon = k;
      }
      if (IsButtonClass(cls) && (style & WS_VISIBLE)) {
        if (!buttons.empty()) buttons += ",";
        buttons += "{\"id\":" + std::to_string(id) + ",\"text\":" + Json(StripAmp(TextOf(c))) + "}";
      }
    }
    return "{\"event\":\"box\"," + common + ",\"text\":" + Json(text) + ",\"icon\":\"" + icon + "\",\"buttons\":[" +
           buttons + "]}";
  }
  std::string controls;
  for (HWND c : Children(h)) {
    std::wstring cls = ClassOf(c);
    LONG style = GetWindowLongW(c, GWL_STYLE);
    RECT cr;
    GetWindowRect(c, &cr);
    MapWindowPoints(nullptr, h, (POINT*)&cr, 2);
    if (!controls.empty()) controls += ",";
    controls += "{\"id\":" + std::to_string(GetDlgCtrlID(c) & 0xFFFF) + ",\"class\":" + Json(cls) +
                ",\"text\":" + Json(TextOf(c)) + ",\"visible\":" + ((style & WS_VISIBLE) ? "true" : "false") +
                ",\"enabled\":" + ((style & WS_DISABLED) ? "false" : "true") +
                ",\"style\":" + std::to_string((unsigned long)style) + ",\"rect\":" + RectJson(cr);
    if (ReportFonts) controls += ",\"font\":" + FontHeight(c);
    if (IsButtonClass(cls)) {
      LONG type = style & BS_TYPEMASK;
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
          type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        DWORD_PTR st = 0;
        SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 1000, &st);
        controls += ",\"checked\":" + std::to_string((int)st);
      }
    }
    controls += "}";
  }
  return "{\"event\":\"dialog\"," + common + ",\"controls\":[" + controls + "]}";
}

struct EnumState {
  std::vector<HWND> found;
};

BOOL CALLBACK EnumProc(HWND h, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == TargetPid && IsWindowVisible(h)) reinterpret_cast<EnumState*>(lp)->found.push_back(h);
  return TRUE;
}

HWND FindButton(HWND dlg, const std::wstring& text) {
  std::wstring want = StripAmp(text);
  for (HWND c : Children(dlg))
    if (IsButtonClass(ClassOf(c)) && StripAmp(TextOf(c)) == want) return c;
  return nullptr;
}

void Act(const std::string& what, const Tracked& t, const std::string& detail) {
  Emit("{\"event\":\"action\",\"seq\":" + std::to_string(t.seq) + ",\"action\":\"" + what + "\"" +
       (detail.empty() ? "" : "," + detail) + "}");
}

void Fail(const Tracked& t, const std::string& why) {
  Emit("{\"event\":\"error\",\"seq\":" + std::to_string(t.seq) +
       ",\"error\":" + Json(std::wstring(why.begin(), why.end())) + "}");
}

// Clicks a button the way a user would, without waiting for the other
// process: its command handler may run a modal loop of its own.
void Click(HWND dlg, HWND button, int id) {
  if (button)
    PostMessageW(button, BM_CLICK, 0, 0);
  else
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

// Applies the script steps meant for one window. Returns false when the
// process was killed.
bool RunScript(Tracked& t, std::vector<Step>& script, size_t& next) {
  while (next < script.size()) {
    Step s = script[next++];
    switch (s.kind) {
      case Step::SetText: {
        HWND c = GetDlgItem(t.hwnd, s.id);
        DWORD_PTR r = 0;
        if (!c || !SendMessageTimeoutW(c, WM_SETTEXT, 0, (LPARAM)s.text.c_str(), SMTO_ABORTIFHUNG, 2000, &r))
          Fail(t, "set-text: no control " + std::to_string(s.id));
        else
          Act("set-text", t, "\"id\":" + std::to_string(s.id) + ",\"text\":" + Json(s.text));
        break;
      }
      case Step::Check: {
        HWND c = GetDlgItem(t.hwnd, s.id);
        if (!c) {
          Fail(t, "check: no control " + std::to_string(s.id));
          break;
        }
        int want = s.text == L"1" ? 1 : 0;
        for (int tries = 0; tries < 3; ++tries) {
          DWORD_PTR st = 0;
          SendMessageTimeoutW(c, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 1000, &st);
          if ((int)st == want) break;
          DWORD_PTR r = 0;
          SendMessageTimeoutW(c, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 1000, &r);
        }
        Act("check", t, "\"id\":" + std::to_string(s.id) + ",\"state\":" + std::to_string(want));
        break;
      }
      case Step::Press:
      case Step::PressId: {
        HWND b = s.kind == Step::Press ? FindButton(t.hwnd, s.text) : GetDlgItem(t.hwnd, s.id);
        if (s.kind == Step::Press && !b) {
          Fail(t, "press: no button " + Utf8(s.text));
          return true;
        }
        if (b && !IsWindowEnabled(b)) {
          Fail(t, "press: button is disabled");
          return true;
        }
        int id = b ? (GetDlgCtrlID(b) & 0xFFFF) : s.id;
        Act("press", t, "\"id\":" + std::to_string(id));
        Click(t.hwnd, b, id);
        return true;
      }
      case Step::Close:
        Act("close", t, "");
        PostMessageW(t.hwnd, WM_CLOSE, 0, 0);
        return true;
      case Step::WaitClose: Act("wait-close", t, ""); return true;
      case Step::Watch:
        Act("watch", t, "");
        t.watch = true;
        return true;
      case Step::Kill:
        Act("kill", t, "");
        TerminateProcess(TargetProcess, 0xDEAD);
        return false;
      case Step::ReportOwner: {
        HWND owner = GetWindow(t.hwnd, GW_OWNER);
        const Tracked* o = nullptr;
        for (const auto& w : Windows)
          if (w.alive && w.seq && w.hwnd == owner) o = &w;
        if (!o) {
          Fail(t, "report-owner: no reported owner window");
          break;
        }
        Act("report-owner", t, "\"owner_seq\":" + std::to_string(o->seq));
        Emit(Report(*o, true));
        break;
      }
      case Step::Move: {
        int x = _wtoi(s.text.c_str()), y = 0;
        size_t comma = s.text.find(L',');
        if (comma != std::wstring::npos) y = _wtoi(s.text.c_str() + comma + 1);
        if (!SetWindowPos(t.hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
          Fail(t, "move: the window did not move");
        else
          Act("move", t, "\"to\":[" + std::to_string(x) + "," + std::to_string(y) + "]");
        break;
      }
      case Step::WaitFile: {
        Act("wait-file", t, "\"path\":" + Json(s.text));
        while (GetFileAttributesW(s.text.c_str()) == INVALID_FILE_ATTRIBUTES) {
          if (PastDeadline()) {
            Fail(t, "wait-file: the file did not come");
            return true;
          }
          if (WaitForSingleObject(TargetProcess, 50) == WAIT_OBJECT_0) return true;
        }
        break;
      }
      case Step::Dpi: {
        const int dpi = _wtoi(s.text.c_str());
        if (!AskHook(t.hwnd, L"TarvokDriverDpiChange", L"TarvokDriverDpi", static_cast<WPARAM>(dpi))) {
          Fail(t, "dpi: the window was not told");
          break;
        }
        Act("dpi", t, "\"dpi\":" + std::to_string(dpi));
        // What the window made of it: its fonts and controls, once a posted
        // message or two has been handled.
        Sleep(500);
        Emit(Report(t, true));
        break;
      }
      case Step::Again:
        // Reached inside a turn: the turn ends here, and the main loop
        // hands the steps after it to an open window.
        --next;
        return true;
    }
  }
  return true;
}

// Quotes one argument the way the Microsoft C runtime parses it back.
std::wstring Quote(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      r.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    r += c;
  }
  r.append(slashes, L'\\');
  return r + L"\"";
}

// TEXT with each "\\uXXXX" (four hex digits) turned into that UTF-16 unit.
std::wstring Unescape(const std::wstring& text) {
  std::wstring r;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, L"\\u") == 0 && i + 6 <= text.size() &&
        text.find_first_not_of(L"0123456789abcdefABCDEF", i + 2) >= i + 6) {
      r += static_cast<wchar_t>(wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16));
      i += 5;
    } else {
      r += text[i];
    }
  }
  return r;
}

int Usage() {
  fputs("usage: driver [--cmdline TEXT] [--timeout SEC] [--settle MS] [script...] -- PROGRAM [ARGS...]\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<Step> script;
  std::wstring rawCmdline;
  bool haveRaw = false;
  double timeoutSec = 30;
  DWORD settleMs = 250;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    bool hasValue = i + 1 < argc;
    std::wstring v = hasValue ? argv[i + 1] : L"";
    Step s{};
    if (a == L"--cmdline" && hasValue) {
      rawCmdline = v, haveRaw = true, ++i;
    } else if (a == L"--timeout" && hasValue) {
      timeoutSec = _wtof(v.c_str()), ++i;
    } else if (a == L"--env" && hasValue) {
      // The program inherits the driver's environment.
      size_t eq = v.find(L'=');
      if (eq == std::wstring::npos || eq == 0) return Usage();
      SetEnvironmentVariableW(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str());
      ++i;
    } else if (a == L"--unset-env" && hasValue) {
      SetEnvironmentVariableW(v.c_str(), nullptr);
      ++i;
    } else if (a == L"--fonts") {
      ReportFonts = true;
    } else if (a == L"--settle" && hasValue) {
      settleMs = (DWORD)_wtoi(v.c_str()), ++i;
    } else if ((a == L"--set-text" || a == L"--set-text-escaped" || a == L"--check") && hasValue) {
      size_t eq = v.find(L'=');
      if (eq == std::wstring::npos) return Usage();
      s.kind = a == L"--check" ? Step::Check : Step::SetText;
      s.id = _wtoi(v.substr(0, eq).c_str());
      s.text = v.substr(eq + 1);
      if (a == L"--set-text-escaped") s.text = Unescape(s.text);
      script.push_back(s), ++i;
    } else if (a == L"--press" && hasValue) {
      s.kind = Step::Press, s.text = v, script.push_back(s), ++i;
    } else if (a == L"--press-id" && hasValue) {
      s.kind = Step::PressId, s.id = _wtoi(v.c_str()), script.push_back(s), ++i;
    } else if (a == L"--close") {
      s.kind = Step::Close, script.push_back(s);
    } else if (a == L"--wait-close") {
      s.kind = Step::WaitClose, script.push_back(s);
    } else if (a == L"--kill") {
      s.kind = Step::Kill, script.push_back(s);
    } else if (a == L"--watch") {
      s.kind = Step::Watch, script.push_back(s);
    } else if ((a == L"--move" || a == L"--wait-file") && hasValue) {
      s.kind = a == L"--move" ? Step::Move : Step::WaitFile, s.text = v, script.push_back(s), ++i;
    } else if (a == L"--dpi" && hasValue) {
      s.kind = Step::Dpi, s.text = v, script.push_back(s), ++i;
    } else if (a == L"--report-owner") {
      s.kind = Step::ReportOwner, script.push_back(s);
    } else if (a == L"--again") {
      s.kind = Step::Again, script.push_back(s);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  std::wstring program = argv[i];
  std::wstring cmdline = rawCmdline;
  if (!haveRaw) {
    cmdline = Quote(program);
    for (int k = i + 1; k < argc; ++k) cmdline += L" " + Quote(argv[k]);
  }

  StartTick = GetTickCount();
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH)) LoadHookLibrary(self);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> cl(cmdline.begin(), cmdline.end());
  cl.push_back(0);
  if (!CreateProcessW(program.c_str(), cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    Emit("{\"event\":\"start-failed\",\"error\":" + std::to_string(GetLastError()) + "}");
    return 3;
  }
  TargetPid = pi.dwProcessId;
  TargetProcess = pi.hProcess;
  CloseHandle(pi.hThread);
  Emit("{\"event\":\"start\",\"pid\":" + std::to_string(TargetPid) + ",\"cmdline\":" + Json(cmdline) + "}");

  size_t next = 0;
  int seq = 0;
  // The window that took the last turn (an index into Windows, or -1) and
  // when it was found gone.
  long lastTurn = -1;
  DWORD lastGone = 0;
  auto againNext = [&] { return next < script.size() && script[next].kind == Step::Again; };
  // After --kill the process ends; the loop goes on until it has, so that
  // its windows are reported gone.
  bool killed = false;
  auto turn = [&](size_t index) {
    lastTurn = (long)index;
    Windows[index].waiting = false;
    if (!RunScript(Windows[index], script, next)) killed = true;
  };
  DWORD start = GetTickCount();
  HasDeadline = timeoutSec > 0;
  Deadline = start + (DWORD)((timeoutSec > StartAllowanceSec ? timeoutSec : StartAllowanceSec) * 1000);
  bool timedOut = false;
  for (;;) {
    bool exited = WaitForSingleObject(TargetProcess, 50) == WAIT_OBJECT_0;
    EnumState st;
    if (!exited) EnumWindows(EnumProc, (LPARAM)&st);
    DWORD now = GetTickCount();
    for (size_t k = 0; k < Windows.size(); ++k) {
      Tracked& t = Windows[k];
      if (!t.alive) continue;
      bool present = false;
      for (HWND h : st.found) present |= h == t.hwnd;
      if (!present) {
        t.alive = false;
        if ((long)k == lastTurn) lastGone = now;
        if (t.reported)
          Emit("{\"event\":\"gone\",\"seq\":" + std::to_string(t.seq) + ",\"hwnd\":" + Hwnd(t.hwnd) + "}");
      }
    }
    for (HWND h : st.found) {
      if (killed) break;
      long index = -1;
      for (size_t k = 0; k < Windows.size(); ++k)
        if (Windows[k].hwnd == h && Windows[k].alive) index = (long)k;
      if (index < 0) {
        // A window can be destroyed between the enumeration and this
        // look at it (a dialog that closes itself): its class and caption
        // then read empty. It was never seen whole, so it is not reported.
        std::wstring cls = ClassOf(h), caption = TextOf(h);
        if (!IsWindow(h)) continue;
        if (Windows.empty()) Deadline = now + (DWORD)(timeoutSec * 1000);
        Windows.push_back(Tracked{h, 0, Signature(h), now, false, false, true, false});
        Emit("{\"event\":\"seen\",\"hwnd\":" + Hwnd(h) + ",\"class\":" + Json(cls) + ",\"caption\":" + Json(caption) +
             "}");
        continue;
      }
      Tracked* t = &Windows[index];
      std::wstring sig = Signature(h);
      if (sig != t->signature) {
        t->signature = sig;
        t->stableSince = now;
        if (t->reported && t->watch) t->reported = false;
        continue;
      }
      if (t->reported || now - t->stableSince < settleMs) continue;
      // An owned window is reported after its owner, whatever the order in
      // which the two were found: a box and the window behind it that
      // settle in the same pass always get their sequence numbers in the
      // order they were made.
      if (t->seq == 0) {
        HWND owner = GetWindow(h, GW_OWNER);
        bool ownerPending = false;
        for (const Tracked& w : Windows)
          ownerPending |= owner && w.hwnd == owner && w.alive && !w.reported && w.seq == 0;
        if (ownerPending) continue;
      }
      // A watched window stops being watched once a newer window shows up.
      for (auto& w : Windows)
        if (&w != t && w.watch && w.alive) w.watch = false;
      bool first = t->seq == 0;
      if (first) t->seq = ++seq;
      Emit(Report(*t));
      t->reported = true;
      if (!first) continue;
      if (againNext())
        t->waiting = true;
      else
        turn((size_t)index);
    }
    // --again: once the window of the last turn has gone, the newest window
    // reported before it takes the next turn when it has been still for the
    // settle time since.
    if (!killed && againNext() && !exited && (lastTurn < 0 || !Windows[lastTurn].alive)) {
      int before = lastTurn < 0 ? seq + 1 : Windows[lastTurn].seq;
      long target = -1;
      for (size_t k = 0; k < Windows.size(); ++k) {
        const Tracked& w = Windows[k];
        if (w.alive && w.reported && w.seq && w.seq < before && (target < 0 || w.seq > Windows[target].seq))
          target = (long)k;
      }
      if (target >= 0 && now - Windows[target].stableSince >= settleMs &&
          (lastTurn < 0 || now - lastGone >= settleMs)) {
        ++next;
        Emit(Report(Windows[target], true));
        turn((size_t)target);
      }
    }
    // Windows that appeared while an --again was pending take their turns
    // now, oldest first.
    for (size_t k = 0; !killed && !againNext() && next < script.size() && k < Windows.size(); ++k)
      if (Windows[k].waiting && Windows[k].alive) turn(k);
    if (exited) break;
    if (HasDeadline && (LONG)(now - Deadline) > 0) {
      timedOut = true;
      Emit("{\"event\":\"timeout\"}");
      TerminateProcess(TargetProcess, 0xDEAD);
      WaitForSingleObject(TargetProcess, 5000);
      break;
    }
  }
  WaitForSingleObject(TargetProcess, 5000);
  DWORD code = 0;
  GetExitCodeProcess(TargetProcess, &code);
  Emit("{\"event\":\"exit\",\"code\":" + std::to_string(code) + (timedOut ? ",\"timeout\":true" : "") + "}");
  CloseHandle(TargetProcess);
  return 0;
}
