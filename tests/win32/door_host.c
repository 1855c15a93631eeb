/* door_host: a small Windows host of our own for the built vndra.dll.
 *
 *   door_host.exe DOOR DATA WORK
 *
 * DOOR is the built vndra.dll, DATA the folder tests/data, WORK an empty
 * folder for the stores. The host loads fresh copies of the door the way a
 * BBS host does, and checks:
 *   - every export by name and by ordinal, and no other ordinal;
 *   - the ERRORCHECK and ENCRYPTROUTING table (bank_exports.table);
 *   - a whole text purchase (text_purchase.script): the host's window
 *     answers every WM_COMMAND the door sends in its window procedure; the
 *     orders file and the receipt must be those of the reference files;
 *   - graphical orders (gui_order.script): the orders file must be the
 *     reference's, and the closing frame's HostGuiClose must arrive as a
 *     posted message in the window's queue, never through the procedure
 *     while the door runs.
 * The window is a message-only window, so no display is needed. The date is
 * fixed at 5 March 2026 (the reference files' date): the door's import of
 * GetLocalTime is pointed at a function of the host's own.
 *
 * Prints one line per check and ends with status 0 when all pass. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "door/vndra.h"
#include "door/vndra_user.h"

/* ---- Reporting ---- */

static int failures = 0;

static void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("FAIL: ");
  vprintf(format, args);
  printf("\n");
  va_end(args);
  ++failures;
}

/* ---- Files ---- */

typedef struct Bytes {
  unsigned char* data;
  size_t size;
} Bytes;

static Bytes ReadAll(const char* path) {
  Bytes b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  if (f == NULL) return b;
  size_t room = 4096;
  b.data = malloc(room);
  for (;;) {
    if (b.size == room) b.data = realloc(b.data, room *= 2);
    size_t n = fread(b.data + b.size, 1, room - b.size, f);
    if (n == 0) break;
    b.size += n;
  }
  fclose(f);
  return b;
}

static int WriteAll(const char* path, const unsigned char* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  int ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

static void Join(char* out, size_t room, const char* dir, const char* name) {
  snprintf(out, room, "%s\\%s", dir, name);
}

/* A reference file of hex bytes; "#" starts a comment. */
static Bytes ReadHex(const char* path) {
  Bytes text = ReadAll(path);
  Bytes b = {malloc(text.size / 2 + 1), 0};
  int high = -1;
  int comment = 0;
  for (size_t i = 0; i < text.size; ++i) {
    const char c = (char)text.data[i];
    if (c == '#') comment = 1;
    if (c == '\n') comment = 0;
    if (comment) continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      b.data[b.size++] = (unsigned char)(high * 16 + v);
      high = -1;
    }
  }
  free(text.data);
  return b;
}

static void ExpectSameBytes(const char* what, Bytes got, Bytes want) {
  if (got.size != want.size) {
    Fail("%s: %u bytes, the reference has %u", what, (unsigned)got.size,
         (unsigned)want.size);
    return;
  }
  int shown = 0;
  for (size_t i = 0; i < got.size; ++i) {
    if (got.data[i] != want.data[i] && shown++ < 8) {
      Fail("%s: byte %u is %02x, the reference has %02x", what, (unsigned)i,
           got.data[i], want.data[i]);
    }
  }
  if (shown == 0) printf("ok: %s (%u bytes)\n", what, (unsigned)got.size);
}

/* ---- Tables: lines of fields joined by "|" ---- */

#define kMaxFields 6
#define kMaxRows 128

typedef struct Row {
  int count;
  char* field[kMaxFields];
} Row;

typedef struct Table {
  int count;
  Row row[kMaxRows];
  char* text;
} Table;

static Table ReadTable(const char* path) {
  Table t;
  memset(&t, 0, sizeof t);
  Bytes b = ReadAll(path);
  if (b.data == NULL) {
    Fail("cannot read %s", path);
    return t;
  }
  t.text = realloc(b.data, b.size + 1);
  t.text[b.size] = 0;
  char* line = t.text;
  while (line != NULL && *line != 0 && t.count < kMaxRows) {
    char* next = strchr(line, '\n');
    if (next != NULL) *next++ = 0;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = 0;
    if (line[0] != 0 && line[0] != '#') {
      Row* r = &t.row[t.count++];
      char* field = line;
      while (field != NULL && r->count < kMaxFields) {
        char* bar = strchr(field, '|');
        if (bar != NULL) *bar++ = 0;
        r->field[r->count++] = field;
        field = bar;
      }
    }
    line = next;
  }
  return t;
}

static int Is(const Row* r, const char* kind, int fields) {
  return r->count == fields && strcmp(r->field[0], kind) == 0;
}

/* ---- The fixed date ---- */

static void WINAPI FixedLocalTime(LPSYSTEMTIME now) {
  memset(now, 0, sizeof *now);
  now->wYear = 2026;
  now->wMonth = 3;
  now->wDayOfWeek = 4;
  now->wDay = 5;
  now->wHour = 12;
}

/* Points the module's import of `name` from `dll` at `replacement`. */
static int PatchImport(HMODULE module, const char* dll, const char* name,
                       void* replacement) {
  unsigned char* base = (unsigned char*)module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* imports =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports->VirtualAddress == 0) return 0;
  const IMAGE_IMPORT_DESCRIPTOR* d =
      (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress);
  for (; d->Name != 0; ++d) {
    if (_stricmp((const char*)(base + d->Name), dll) != 0) continue;
    const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(
        base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk
                                           : d->FirstThunk));
    IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* by =
          (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
      if (strcmp((const char*)by->Name, name) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                          PAGE_READWRITE, &old)) {
        return 0;
      }
      slots->u1.Function = (ULONG_PTR)replacement;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old,
                     &old);
      return 1;
    }
  }
  return 0;
}

/* ---- The door ---- */

typedef struct Door {
  HMODULE module;
  __typeof__(HARBEX_MAIN)* main_export;
  __typeof__(HARBEX_DLLGUI)* dll_gui;
  __typeof__(HARBEX_END)* end;
  __typeof__(HARBEX_FRAME)* frame;
  __typeof__(ERRORCHECK)* error_check;
  __typeof__(ENCRYPTROUTING)* encrypt_routing;
} Door;

static const struct {
  const char* name;
  WORD ordinal;
} kExports[] = {
    {"HARBEX_MAIN", 1},  {"HARBEX_DLLGUI", 10}, {"HARBEX_END", 11},
    {"HARBEX_FRAME", 12}, {"ERRORCHECK", 13},   {"ENCRYPTROUTING", 14},
};

/* Copies the built door into its own store folder and loads the copy: a
 * file of its own is a module of its own, with its own data files. */
static int LoadDoor(const char* built, const char* store, Door* door) {
  memset(door, 0, sizeof *door);
  char path[MAX_PATH];
  CreateDirectoryA(store, NULL);
  Join(path, sizeof path, store, "vndra.dll");
  if (!CopyFileA(built, path, FALSE)) {
    Fail("cannot copy %s to %s", built, path);
    return 0;
  }
  door->module = LoadLibraryA(path);
  if (door->module == NULL) {
    Fail("LoadLibrary %s: error %lu", path, GetLastError());
    return 0;
  }
  void* found[6];
  for (int i = 0; i < 6; ++i) {
    FARPROC by_name = GetProcAddress(door->module, kExports[i].name);
    FARPROC by_ordinal =
        GetProcAddress(door->module, MAKEINTRESOURCEA(kExports[i].ordinal));
    if (by_name == NULL || by_name != by_ordinal) {
      Fail("export %s: by name %p, by ordinal %u %p", kExports[i].name,
           (void*)by_name, kExports[i].ordinal, (void*)by_ordinal);
      return 0;
    }
    found[i] = (void*)by_name;
  }
  door->main_export = (__typeof__(HARBEX_MAIN)*)found[0];
  door->dll_gui = (__typeof__(HARBEX_DLLGUI)*)found[1];
  door->end = (__typeof__(HARBEX_END)*)found[2];
  door->frame = (__typeof__(HARBEX_FRAME)*)found[3];
  door->error_check = (__typeof__(ERRORCHECK)*)found[4];
  door->encrypt_routing = (__typeof__(ENCRYPTROUTING)*)found[5];
  if (!PatchImport(door->module, "kernel32.dll", "GetLocalTime",
                   (void*)&FixedLocalTime)) {
    Fail("the door imports no GetLocalTime from kernel32.dll");
    return 0;
  }
  return 1;
}

static void CheckOrdinals(const Door* door) {
  int extra = 0;
  for (WORD ordinal = 0; ordinal <= 40; ++ordinal) {
    int listed = 0;
    for (int i = 0; i < 6; ++i) listed |= kExports[i].ordinal == ordinal;
    if (!listed &&
        GetProcAddress(door->module, MAKEINTRESOURCEA(ordinal)) != NULL) {
      Fail("ordinal %u is exported too", ordinal);
      ++extra;
    }
  }
  if (extra == 0) printf("ok: the six exports by name and by ordinal\n");
}

/* ---- The host's window ---- */

enum {
  kPrint = 10001,
  kInputLine = 10003,
  kAskYesNo = 10008,
  kGetKey = 10009,
  kCallerGone = 10013,
  kExpandMacro = 10020,
  kSendFile = 10026,
  kTerminalMode = 10028,
  kUserRecord = 10030,
  kMessageBegin = 10050,
  kGuiData = 10080,
  kGuiClose = 10082,
};

#define kUserRecordSize 2048
#define kExpiryOffset VNDRA_USER_EXPIRY_OFFSET
#define kLevelOffset VNDRA_USER_LEVEL_OFFSET

/* The script's answers and what the window saw. When a queue runs dry the
 * host answers as a caller who has gone, so a short script ends. */
static struct Host {
  char keys[64];
  int key_count, key_at;
  const char* lines[32];
  int line_count, line_at;
  char answers[32];
  int answer_count, answer_at;
  int ran_dry;
  int commands;
  int messages_begun;
  int closes_sent;  /* HostGuiClose seen by the procedure: must stay 0 */
  char sent_file[256];
  unsigned char user[kUserRecordSize];
} host;

static void Reply(char* buffer, const char* text) {
  size_t n = strlen(text);
  if (n > 255) n = 255;
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam,
                                 LPARAM lparam) {
  if (message != WM_COMMAND) {
    return DefWindowProcA(window, message, wparam, lparam);
  }
  ++host.commands;
  char* buffer = (char*)lparam;
  switch (wparam) {
    case kGuiClose:
      ++host.closes_sent;
      return 0;
    case kInputLine:
      if (host.line_at < host.line_count) {
        Reply(buffer, host.lines[host.line_at++]);
      } else {
        host.ran_dry = 1;
        Reply(buffer, "");
      }
      break;
    case kAskYesNo:
      if (host.answer_at < host.answer_count) {
        buffer[0] = host.answers[host.answer_at++];
        buffer[1] = 0;
      } else {
        host.ran_dry = 1;
        Reply(buffer, "N");
      }
      break;
    case kGetKey:
      if (host.key_at < host.key_count) {
        buffer[0] = host.keys[host.key_at++];
      } else {
        host.ran_dry = 1;  /* the first allowed key stays in byte 0 */
      }
      buffer[1] = 0;
      break;
    case kCallerGone:
      buffer[0] = host.ran_dry ? 'Y' : 'N';
      buffer[1] = 0;
      break;
    case kTerminalMode:
      buffer[0] = 'A';
      buffer[1] = 0;
      break;
    case kExpandMacro:
      Reply(buffer, "");
      break;
    case kUserRecord: {
      uintptr_t address = (uintptr_t)host.user;
      for (size_t i = 0; i < sizeof address; ++i) {
        buffer[i] = (char)(address >> (8 * i));
      }
      break;
    }
    case kSendFile:
      Reply(host.sent_file, buffer);
      break;
    case kMessageBegin:
      ++host.messages_begun;
      break;
    default:
      break;  /* commands without an answer leave the buffer alone */
  }
  return 1;
}

static HWND MakeWindow(void) {
  WNDCLASSA c;
  memset(&c, 0, sizeof c);
  c.lpfnWndProc = HostProc;
  c.hInstance = GetModuleHandleA(NULL);
  c.lpszClassName = "VendoriaTestHost";
  RegisterClassA(&c);
  HWND w = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0,
                           HWND_MESSAGE, NULL, c.hInstance, NULL);
  if (w == NULL) Fail("CreateWindowEx: error %lu", GetLastError());
  return w;
}

/* Writes the script's store files into `store` and takes its user record
 * and answers. */
static void LoadScript(const Table* t, const char* store) {
  memset(&host, 0, sizeof host);
  unsigned char config[912];
  unsigned char* items = calloc(kMaxRows, 269);
  int item_count = 0;
  int have_config = 0;
  memset(config, 0, sizeof config);
  for (int i = 0; i < t->count; ++i) {
    const Row* r = &t->row[i];
    if (Is(r, "config", 4)) {
      have_config = 1;
      strncpy((char*)config + 702, r->field[1], 79);
      strncpy((char*)config + 782, r->field[2], 129);
      strncpy((char*)config + 548, r->field[3], 153);
    } else if (Is(r, "item", 5)) {
      unsigned char* item = items + 269 * item_count++;
      strncpy((char*)item, r->field[1], 60);
      float price = (float)strtod(r->field[2], NULL);
      memcpy(item + 61, &price, 4);  /* little-endian on every Windows */
      int16_t level = (int16_t)atoi(r->field[3]);
      int16_t days = (int16_t)atoi(r->field[4]);
      memcpy(item + 66, &level, 2);
      memcpy(item + 68, &days, 2);
    } else if (Is(r, "user", 3)) {
      strncpy((char*)host.user + kExpiryOffset, r->field[1],
              VNDRA_USER_EXPIRY_WIDTH);
      host.user[kLevelOffset] = (unsigned char)atoi(r->field[2]);
    } else if (Is(r, "answers", 2)) {
      for (const char* c = r->field[1];
           *c != 0 && host.answer_count < (int)sizeof host.answers; ++c) {
        host.answers[host.answer_count++] = *c;
      }
    } else if (Is(r, "keys", 2)) {
      for (const char* c = r->field[1];
           *c != 0 && host.key_count < (int)sizeof host.keys; ++c) {
        host.keys[host.key_count++] = *c;
      }
    } else if (Is(r, "line", 2) && host.line_count < 32) {
      host.lines[host.line_count++] = r->field[1];
    }
  }
  char path[MAX_PATH];
  if (have_config) {
    Join(path, sizeof path, store, "VNDRAC.DAT");
    WriteAll(path, config, sizeof config);
  }
  Join(path, sizeof path, store, "VNDRAD.DAT");
  WriteAll(path, items, 269 * (size_t)item_count);
  free(items);
}

/* ---- The checks ---- */

static void RunBankTable(const Door* door, const char* data) {
  char path[MAX_PATH];
  Join(path, sizeof path, data, "bank_exports.table");
  Table t = ReadTable(path);
  int rows = 0;
  for (int i = 0; i < t.count; ++i) {
    const Row* r = &t.row[i];
    const char* f[4];
    for (int k = 1; k < r->count && k < 5; ++k) {
      f[k - 1] = strcmp(r->field[k], "-") == 0 ? NULL : r->field[k];
    }
    if (Is(r, "errorcheck", 5)) {
      ++rows;
      int16_t code = door->error_check(f[0], f[1], f[2]);
      if (code != atoi(r->field[4])) {
        Fail("ERRORCHECK(%s, %s, %s) is %d, the table says %s", r->field[1],
             r->field[2], r->field[3], code, r->field[4]);
      }
    } else if (Is(r, "encrypt", 3)) {
      ++rows;
      unsigned char result[256];
      memset(result, 0xAA, sizeof result);
      door->encrypt_routing(result, f[0]);
      const size_t n = result[0];
      if (n != strlen(r->field[2]) ||
          memcmp(result + 1, r->field[2], n) != 0) {
        Fail("ENCRYPTROUTING(%s) is %.*s, the table says %s", r->field[1],
             (int)n, result + 1, r->field[2]);
      }
      for (size_t k = 1 + n; k < sizeof result; ++k) {
        if (result[k] != 0xAA) {
          Fail("ENCRYPTROUTING(%s) wrote byte %u", r->field[1], (unsigned)k);
          break;
        }
      }
    } else {
      Fail("bank_exports.table: a line of an unknown form (%s)", r->field[0]);
    }
  }
  if (rows == 0) Fail("bank_exports.table holds no cases");
  printf("ok: %d rows of the bank exports table run\n", rows);
  free(t.text);
}

/* The receipt reference has plain line ends; the door writes CR LF. */
static Bytes ReadReceiptReference(const char* path) {
  Bytes text = ReadAll(path);
  Bytes b = {malloc(text.size * 2 + 1), 0};
  for (size_t i = 0; i < text.size; ++i) {
    if (text.data[i] == '\n') b.data[b.size++] = '\r';
    b.data[b.size++] = text.data[i];
  }
  free(text.data);
  return b;
}

static void RunTextPurchase(const char* built, const char* data,
                            const char* work, HWND window) {
  char store[MAX_PATH], path[MAX_PATH];
  Join(store, sizeof store, work, "text");
  Door door;
  if (!LoadDoor(built, store, &door)) return;
  CheckOrdinals(&door);
  RunBankTable(&door, data);

  Join(path, sizeof path, data, "text_purchase.script");
  Table script = ReadTable(path);
  Join(path, sizeof path, data, "text_purchase.orders");
  Bytes one = ReadHex(path);
  Join(path, sizeof path, data, "text_purchase.receipt");
  Bytes want_receipt = ReadReceiptReference(path);
  /* The second visit finds the receipt folders and file of the first: they
   * are taken as this user's own, and the order goes after the first. */
  for (int visit = 1; visit <= 2; ++visit) {
    LoadScript(&script, store);
    door.main_export(window);
    if (host.ran_dry) Fail("text purchase %d: the script ran dry", visit);
    if (host.key_at != host.key_count || host.line_at != host.line_count ||
        host.answer_at != host.answer_count) {
      Fail("text purchase %d: answers were left over", visit);
    }
    if (host.messages_begun != 1) {
      Fail("text purchase %d: %d sysop messages", visit, host.messages_begun);
    }
    printf("ok: text purchase %d ran, %d host commands\n", visit,
           host.commands);

    Join(path, sizeof path, store, "VNDRAU.DAT");
    Bytes orders = ReadAll(path);
    Bytes want = {malloc(one.size * 2 + 1), 0};
    for (int i = 0; i < visit; ++i) {
      memcpy(want.data + want.size, one.data, one.size);
      want.size += one.size;
    }
    ExpectSameBytes("text purchase orders file", orders, want);
    free(orders.data);
    free(want.data);

    /* HostSendFile's request: the protocol, "~", the receipt's path. */
    const char* tilde = strchr(host.sent_file, '~');
    if (strncmp(host.sent_file, "1~", 2) != 0 || tilde == NULL) {
      Fail("text purchase %d: HostSendFile request \"%s\"", visit,
           host.sent_file);
    } else {
      /* This process's own folder both times, never a spare one. */
      char own[64];
      snprintf(own, sizeof own, "/receipts/%lu/VNDRCPT.TXT",
               (unsigned long)GetCurrentProcessId());
      const size_t n = strlen(host.sent_file), k = strlen(own);
      if (n < k || strcmp(host.sent_file + n - k, own) != 0) {
        Fail("text purchase %d: the receipt went to %s", visit, tilde + 1);
      }
      Bytes receipt = ReadAll(tilde + 1);
      ExpectSameBytes("text purchase receipt", receipt, want_receipt);
      free(receipt.data);
    }
  }
  free(one.data);
  free(want_receipt.data);
  free(script.text);
  FreeLibrary(door.module);
}

static void RunGuiOrders(const char* built, const char* data,
                         const char* work, HWND window) {
  char store[MAX_PATH], path[MAX_PATH];
  Join(store, sizeof store, work, "gui");
  Door door;
  if (!LoadDoor(built, store, &door)) return;
  Join(path, sizeof path, data, "gui_order.script");
  Table script = ReadTable(path);
  LoadScript(&script, store);

  int32_t start = 0, close = 0;
  door.dll_gui(window, &start, &close, 0);
  if (start != 635000 || close != 635020) {
    Fail("HARBEX_DLLGUI gave frames %ld and %ld", (long)start, (long)close);
  }
  int frames = 0, closes = 0;
  for (int i = 0; i < script.count; ++i) {
    const Row* r = &script.row[i];
    const int is_close = Is(r, "close", 4);
    if (!Is(r, "frame", 3) && !is_close) continue;
    char buffer[256];
    strncpy(buffer, r->field[2], sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    const uint16_t value = is_close ? (uint16_t)atoi(r->field[3]) : 0;
    door.frame(window, atol(r->field[1]), buffer, value);
    ++frames;
    if (!is_close) continue;
    ++closes;
    /* The close was posted: it waits in the queue, untouched so far. */
    if (host.closes_sent != 0) Fail("HostGuiClose was sent, not posted");
    MSG m;
    int posted = 0;
    while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
      if (m.message == WM_COMMAND && m.wParam == kGuiClose) {
        ++posted;
        if (m.lParam != (LPARAM)(int16_t)value) {
          Fail("HostGuiClose carries %ld, the frame's value is %u",
               (long)m.lParam, value);
        }
      }
    }
    if (posted != 1) Fail("%d HostGuiClose messages in the queue", posted);
  }
  door.end(0, 0);
  if (closes == 0) Fail("gui_order.script has no closing frame");
  printf("ok: %d frames, HostGuiClose posted\n", frames);

  Join(path, sizeof path, store, "VNDRAU.DAT");
  Bytes orders = ReadAll(path);
  Join(path, sizeof path, data, "gui_order.orders");
  Bytes want = ReadHex(path);
  ExpectSameBytes("graphical orders file", orders, want);
  free(orders.data);
  free(want.data);
  free(script.text);
  FreeLibrary(door.module);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: door_host.exe DOOR DATA WORK\n");
    return 2;
  }
  HWND window = MakeWindow();
  if (window != NULL) {
    RunTextPurchase(argv[1], argv[2], argv[3], window);
    RunGuiOrders(argv[1], argv[2], argv[3], window);
    DestroyWindow(window);
  }
  printf(failures == 0 ? "door_host: all passed\n"
                       : "door_host: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
