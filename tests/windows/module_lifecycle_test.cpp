// bendwise.dll loaded, used and unloaded again and again, as a host that
// loads plug-ins on demand would: the exports in any order any number of
// times, then FreeLibrary. Checked: the module really goes away, every
// reference the host handed out comes back, the process heaps do not grow
// from cycle to cycle, and a thread started and ended while the module is
// loaded gets no call into the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/unknown_interface.h"
#include "refhost/module/plugin_module.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

// After the host's headers: objbase.h defines "interface" as a macro.
#include <windows.h>
#include <winternl.h>

namespace bendwise {
namespace {

const uuid_value plugin_key{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};

bool same(const uuid_value& a, const uuid_value& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// Busy blocks in all of the process's heaps (msvcrt's malloc heap among them).
std::size_t busy_heap_blocks() {
  std::vector<HANDLE> heaps(64);
  DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (n > heaps.size()) {
    heaps.resize(n);
    n = GetProcessHeaps(n, heaps.data());
  }
  std::size_t busy = 0;
  for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// One load-use-unload cycle: `steps` calls of the exports in an order drawn
// from seed, then the module is unloaded. Failures are reported by gtest.
void cycle(unsigned seed, int steps) {
  std::mt19937 random(seed);
  {
    plugin_module m(BENDWISE_MODULE);
    ref_host host;
    host.serve_module_text(&m.module());
    IID other = modifier_kind_iid;
    other.bytes[15] ^= 0x01;
    for (int i = 0; i < steps; ++i) {
      switch (random() % 5) {
        case 0:
          EXPECT_EQ(m.has_interface(modifier_kind_iid), 1);
          EXPECT_EQ(m.has_interface(other), 0);
          break;
        case 1: EXPECT_TRUE(same(m.get_uuid(), plugin_key)); break;
        case 2: {
          host.set_language(random() % 2 ? language_english : language_japanese);
          const char* title = m.get_name(host);
          ASSERT_NE(title, nullptr);
          EXPECT_EQ(std::string(title), "Bendwise");
          break;
        }
        case 3: {
          const plugin_component component = m.create_component(host);
          EXPECT_EQ(component.add_ref(), 2u);
          EXPECT_EQ(component.release(), 1u);
          EXPECT_EQ(component.release(), 0u);
          break;
        }
        case 4: {
          ref_scene scene(host);
          std::vector<vec3f> points;
          for (int k = 0; k < 9; ++k) points.push_back({static_cast<float>(k), static_cast<float>(k % 3), 0.0f});
          scene.set_active({&scene.add_line("source", points)});
          host.set_dialog_policy(answer_dialog({3}));
          EXPECT_TRUE(m.run_command(host, scene));
          EXPECT_EQ(scene.shape_count(), 2u);
          break;
        }
      }
    }
    EXPECT_TRUE(host.references().balanced()) << ::testing::PrintToString(host.references().problems());
  }
  EXPECT_EQ(GetModuleHandleA("bendwise.dll"), nullptr) << "the module is still loaded after the host let it go";
}

TEST(ModuleLifecycle, LoadUseUnloadCyclesLeaveNothingBehind) {
  // The first cycles settle what the process keeps once loaded (msvcrt's and
  // the loader's own caches); after that a cycle must not add a heap block.
  for (unsigned s = 0; s < 3; ++s) cycle(s, 40);
  const std::size_t before = busy_heap_blocks();
  const unsigned cycles = 40;
  for (unsigned s = 0; s < cycles; ++s) cycle(100 + s, 40);
  const std::size_t after = busy_heap_blocks();
  EXPECT_LE(after, before) << "heap blocks grew by " << (after - before) << " over " << cycles << " cycles";
}

// The loader's record of a module (x64 LDR_DATA_TABLE_ENTRY), up to the
// entry point, which the loader calls for every notification it sends.
struct loader_entry {
  LIST_ENTRY in_load_order, in_memory_order, in_initialization_order;
  void* dll_base;
  void* entry_point;
};

loader_entry* find_loader_entry(HMODULE module) {
  // The process's PEB through ntdll (NtCurrentTeb's gs-relative read trips GCC's bounds warning).
  PROCESS_BASIC_INFORMATION info{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr) != 0)
    return nullptr;
  const PEB* peb = info.PebBaseAddress;
  LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* e = CONTAINING_RECORD(link, loader_entry, in_memory_order);
    if (e->dll_base == module) return e;
  }
  return nullptr;
}

// The probe: an entry point put in the module's place that counts what the
// loader sends and passes it on.
using entry_fn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
entry_fn probed_entry = nullptr;
int thread_attach_calls = 0, thread_detach_calls = 0, other_calls = 0;

BOOL WINAPI counting_entry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_THREAD_ATTACH) ++thread_attach_calls;
  else if (reason == DLL_THREAD_DETACH) ++thread_detach_calls;
  else ++other_calls;
  return probed_entry ? probed_entry(module, reason, reserved) : TRUE;
}

DWORD WINAPI short_thread(LPVOID) { return 7; }

struct thread_calls {
  int attach, detach, other;
};

// Starts and ends one thread while the module's entry point is probed.
thread_calls calls_for_a_thread(HMODULE module) {
  loader_entry* e = find_loader_entry(module);
  EXPECT_NE(e, nullptr);
  if (!e) return {-1, -1, -1};
  probed_entry = reinterpret_cast<entry_fn>(e->entry_point);
  thread_attach_calls = thread_detach_calls = other_calls = 0;
  e->entry_point = reinterpret_cast<void*>(&counting_entry);
  HANDLE thread = CreateThread(nullptr, 0, short_thread, nullptr, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  DWORD code = 0;
  if (thread) {
    // The thread's detach notifications are sent before its handle is signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
  }
  e->entry_point = reinterpret_cast<void*>(probed_entry);
  EXPECT_EQ(code, 7u);
  return {thread_attach_calls, thread_detach_calls, other_calls};
}

TEST(ModuleLifecycle, AThreadStartedAndEndedWhileLoadedGetsNoCallIntoTheModule) {
  // The probe sees notifications where there are some.
  HMODULE control = LoadLibraryA(CONTROL_MODULE);
  ASSERT_NE(control, nullptr) << CONTROL_MODULE;
  const thread_calls seen = calls_for_a_thread(control);
  EXPECT_EQ(seen.attach, 1);
  EXPECT_EQ(seen.detach, 1);
  FreeLibrary(control);

  plugin_module m(BENDWISE_MODULE);
  ref_host host;
  host.serve_module_text(&m.module());
  const uuid_value before_id = m.get_uuid();
  const std::string before_title = m.get_name(host);
  HMODULE module = GetModuleHandleA("bendwise.dll");
  ASSERT_NE(module, nullptr);
  const thread_calls calls = calls_for_a_thread(module);
  EXPECT_EQ(calls.attach, 0);
  EXPECT_EQ(calls.detach, 0);
  EXPECT_EQ(calls.other, 0);
  // The module answers as before.
  EXPECT_TRUE(same(m.get_uuid(), before_id));
  EXPECT_EQ(std::string(m.get_name(host)), before_title);
  EXPECT_EQ(m.has_interface(modifier_kind_iid), 1);
}

}  // namespace
}  // namespace bendwise
