// Start-up and memory of zavo beside a bare window of the same toolkit, on a real X server
// (the bench runs a virtual one): each program in fresh processes, interleaved, timed from
// exec to the first map of its window; resident memory read 3 s after that. Then zavo with a
// simulated board for a minute: the CPU of the whole process (the board's thread left out) and
// of its GUI thread, in nanoseconds from each thread's scheduler statistics.
// Measurement only: it fails on nothing but a run that cannot take its figures.
//
//   bench_map --zavo PATH --bare PATH [--bare-charts PATH] [--runs N] [--cpu-seconds S]
#include "bench_figures.h"

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
using namespace figures;

constexpr int DefaultRuns = 9;
constexpr int DefaultCpuSeconds = 60;
constexpr auto MemoryDelay = std::chrono::seconds(3);
constexpr auto MapDeadline = std::chrono::seconds(15);
constexpr auto SettleDelay = std::chrono::seconds(5); // connected and polling before CPU counts
constexpr double RatioGoal = 1.2;

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> arguments;
};

// A fresh, empty folder; removed with the object.
class FreshFolder {
public:
    FreshFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavo-map-XXXXXX");
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~FreshFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    FreshFolder(const FreshFolder&) = delete;
    FreshFolder& operator=(const FreshFolder&) = delete;
    std::string path;
};

// One X connection watching the root window for windows being mapped.
class MapWatch {
public:
    MapWatch() {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            free(error);
            return;
        }
        ok = true;
    }
    ~MapWatch() { xcb_disconnect(connection); }
    bool Ok() const { return ok; }

    // Events from before a start are not its.
    void Drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            free(event);
    }

    // Waits for a top-level window (no menu or tooltip) to be mapped, or for `pid` to end;
    // the window and when its map was seen. With a `folder` watch (inotify), when the R/T
    // file was made there is noted in `rtFileAt` if it comes first.
    std::optional<std::pair<xcb_window_t, Clock::time_point>>
    WaitForMap(pid_t pid, int folder = -1, Clock::time_point* rtFileAt = nullptr) {
        const Clock::time_point deadline = Clock::now() + MapDeadline;
        while (Clock::now() < deadline) {
            if (folder >= 0 && rtFileAt)
                NoteRtFile(folder, rtFileAt);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const Clock::time_point at = Clock::now();
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const auto* notify = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const xcb_window_t window = notify->window;
                const bool topLevel = map && !notify->override_redirect;
                free(event);
                if (topLevel)
                    return std::make_pair(window, at);
            }
            if (xcb_connection_has_error(connection) || waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            pollfd ready[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                               {folder, POLLIN, 0}};
            poll(ready, folder >= 0 ? 2 : 1, 20);
        }
        return std::nullopt;
    }

    // Reads the folder's events without waiting; the first "thermistor.txt" made is noted.
    static void NoteRtFile(int folder, Clock::time_point* at) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(folder, buffer, sizeof buffer);
            if (length <= 0)
                return;
            const Clock::time_point now = Clock::now();
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && std::string_view(event->name) == "thermistor.txt" &&
                    *at == Clock::time_point())
                    *at = now;
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string Title(xcb_window_t window) {
        const char name[] = "_NET_WM_NAME";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (!atom)
            return std::string();
        std::string title;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply) {
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         size_t(xcb_get_property_value_length(reply)));
            free(reply);
        }
        free(atom);
        return title;
    }

private:
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    bool ok = false;
};

// Starts `program` with ZAVO_HOME in `home` on the X server (never offscreen).
pid_t Spawn(const Program& program, const std::string& home) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (!entry.starts_with("ZAVO_HOME=") && !entry.starts_with("QT_QPA_PLATFORM="))
            environment.emplace_back(entry);
    }
    environment.push_back("ZAVO_HOME=" + home + "/");
    environment.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp, argv;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    argv.push_back(path.data());
    std::vector<std::string> arguments = program.arguments;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A field of /proc/PID/status in KiB; -1 when missing.
long long StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field + ":"))
            continue;
        std::istringstream fields(line.substr(field.size() + 1));
        long long kib = -1;
        fields >> kib;
        return kib;
    }
    return -1;
}

// The time a thread has run on a CPU, in nanoseconds (the first field of its schedstat): the
// clock ticks of /proc/PID/stat come in 10 ms steps, too coarse for a process that uses a few
// hundred milliseconds a minute. -1 when it cannot be read.
long long ThreadCpuNs(const std::filesystem::path& task) {
    std::ifstream file(task / "schedstat");
    long long ns = -1;
    file >> ns;
    return file ? ns : -1;
}

// The CPU time of a process's threads now, by kind.
struct ThreadTimes {
    bool ok = false;
    long long allNs = 0;   // every thread alive
    long long guiNs = 0;   // the main thread, which runs the windows
    long long boardNs = 0; // the simulated board's thread
};

ThreadTimes ProcessCpu(pid_t pid) {
    ThreadTimes times;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const long long ns = ThreadCpuNs(entry.path());
        if (ns < 0)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        times.allNs += ns;
        if (entry.path().filename() == std::to_string(pid))
            times.guiNs = ns;
        if (name.starts_with("simulated"))
            times.boardNs += ns;
        times.ok = true;
    }
    return times;
}

struct Sample {
    double mapMs = -1;
    double rtFileMs = -1; // exec to the R/T file made, when before the map
    long long rssKiB = -1;
};

Sample Run(MapWatch& watch, const Program& program) {
    Sample sample;
    FreshFolder home;
    if (home.path.empty())
        return sample;
    // zavo's start-up writes the R/T file into the empty folder: whether that comes before
    // the map tells what the map waits for.
    const int folder = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (folder >= 0)
        inotify_add_watch(folder, home.path.c_str(), IN_CREATE | IN_MOVED_TO);
    watch.Drain();
    const Clock::time_point started = Clock::now();
    const pid_t pid = Spawn(program, home.path);
    if (pid < 0)
        return sample;
    Clock::time_point rtFileAt;
    if (const auto mapped = watch.WaitForMap(pid, folder, &rtFileAt)) {
        sample.mapMs = Ms(mapped->second - started);
        if (rtFileAt != Clock::time_point())
            sample.rtFileMs = Ms(rtFileAt - started);
        std::this_thread::sleep_for(MemoryDelay);
        sample.rssKiB = StatusKiB(pid, "VmRSS");
    }
    Stop(pid);
    if (folder >= 0)
        close(folder);
    return sample;
}

struct Cpu {
    bool ok = false;
    double processPercent = 0; // board thread left out
    double guiPercent = 0;
    double boardPercent = 0;
    double processMs = 0; // CPU time over the window, board thread left out
    double guiMs = 0;
    double seconds = 0;
    std::string title;
};

Cpu MeasureCpu(MapWatch& watch, const std::string& zavo, int seconds) {
    Cpu cpu;
    FreshFolder home;
    watch.Drain();
    const pid_t pid = Spawn({"zavo", zavo, {"--simulate"}}, home.path);
    if (pid < 0)
        return cpu;
    const auto mapped = watch.WaitForMap(pid);
    if (mapped) {
        std::this_thread::sleep_for(SettleDelay);
        const ThreadTimes t0 = ProcessCpu(pid);
        const Clock::time_point wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const ThreadTimes t1 = ProcessCpu(pid);
        cpu.seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double boardMs = double(t1.boardNs - t0.boardNs) / 1e6;
        cpu.processMs = double(t1.allNs - t0.allNs) / 1e6 - boardMs;
        cpu.guiMs = double(t1.guiNs - t0.guiNs) / 1e6;
        cpu.boardPercent = boardMs / 10 / cpu.seconds;
        cpu.processPercent = cpu.processMs / 10 / cpu.seconds;
        cpu.guiPercent = cpu.guiMs / 10 / cpu.seconds;
        cpu.title = watch.Title(mapped->first);
        cpu.ok = t0.ok && t1.ok;
    }
    Stop(pid);
    return cpu;
}

void Row(const std::string& figure, const std::string& a, const std::string& b = "",
         const std::string& c = "", const std::string& notes = "") {
    auto pad = [](std::string text, std::size_t width) {
        if (text.size() < width)
            text.append(width - text.size(), ' ');
        return text;
    };
    std::cout << pad(figure, 34) << pad(a, 12) << pad(b, 12) << pad(c, 12) << notes << "\n";
}

std::string Ratio(double a, double b) {
    return b > 0 ? Fixed(a / b, 2) + "x" : std::string("-");
}
} // namespace

int main(int argc, char** argv) {
    Program zavo{"zavo", "", {}}, bare{"bare", "", {}}, bareCharts{"bare+charts", "", {}};
    int runs = DefaultRuns, cpuSeconds = DefaultCpuSeconds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--zavo")
            zavo.path = argv[i + 1];
        else if (arg == "--bare")
            bare.path = argv[i + 1];
        else if (arg == "--bare-charts")
            bareCharts.path = argv[i + 1];
        else if (!(arg == "--runs" && Parse(argv[i + 1], runs)) &&
                 !(arg == "--cpu-seconds" && Parse(argv[i + 1], cpuSeconds))) {
            std::cerr << "bench_map: unknown option " << arg << "\n";
            return 2;
        }
    }
    if (zavo.path.empty() || bare.path.empty()) {
        std::cerr << "bench_map: --zavo and --bare are needed\n";
        return 2;
    }
    MapWatch watch;
    if (!watch.Ok()) {
        std::cerr << "bench_map: no X server to watch (DISPLAY)\n";
        return 1;
    }

    std::vector<Program> programs{zavo, bare};
    if (!bareCharts.path.empty())
        programs.push_back(bareCharts);
    // Interleaved, so that other work on the machine weighs on every program alike.
    std::vector<std::vector<double>> mapMs(programs.size()), rssMiB(programs.size());
    std::vector<double> zavoRtFirst;
    for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const Sample s = Run(watch, programs[p]);
            if (s.mapMs >= 0)
                mapMs[p].push_back(s.mapMs);
            if (p == 0 && s.rtFileMs >= 0)
                zavoRtFirst.push_back(s.rtFileMs);
            if (s.rssKiB >= 0)
                rssMiB[p].push_back(double(s.rssKiB) / 1024.0);
        }
    }
    const Cpu cpu = cpuSeconds > 0 ? MeasureCpu(watch, zavo.path, cpuSeconds) : Cpu{};

    std::cout << "\nOn an X server (" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
              << "), fresh processes, medians of " << runs << " interleaved runs\n\n";
    Row("figure", "zavo", "bare window", "ratio", "notes");
    Row(std::string(33, '-'), std::string(11, '-'), std::string(11, '-'), std::string(11, '-'),
        std::string(40, '-'));
    const double zavoMap = Median(mapMs[0]), bareMap = Median(mapMs[1]);
    const double zavoRss = Median(rssMiB[0]), bareRss = Median(rssMiB[1]);
    auto verdict = [](double a, double b) {
        return std::string("goal <= ") + Fixed(RatioGoal, 1) +
               "x: " + (b > 0 && a / b <= RatioGoal ? "met" : "MISSED");
    };
    Row("start-up, exec to window mapped", Fixed(zavoMap) + " ms", Fixed(bareMap) + " ms",
        Ratio(zavoMap, bareMap),
        verdict(zavoMap, bareMap) + "; max " + Fixed(Max(mapMs[0])) + " / " + Fixed(Max(mapMs[1])) +
            " ms");
    Row("  zavo: R/T file made before map",
        zavoRtFirst.empty() ? std::string("-") : Fixed(Median(zavoRtFirst)) + " ms", "", "",
        "in " + Int(long(zavoRtFirst.size())) + " of " + Int(long(mapMs[0].size())) +
            " runs start-up had written the R/T file before the window was mapped");
    Row("resident memory, 3 s after map", Fixed(zavoRss) + " MiB", Fixed(bareRss) + " MiB",
        Ratio(zavoRss, bareRss), verdict(zavoRss, bareRss));
    if (programs.size() > 2) {
        const double chartsMap = Median(mapMs[2]), chartsRss = Median(rssMiB[2]);
        Row("  bare window + chart library", "", Fixed(chartsMap) + " ms", "",
            "loading the chart library: " + Fixed(chartsMap - bareMap) + " ms, " +
                Fixed(chartsRss - bareRss) + " MiB (" + Fixed(chartsRss) + " MiB)");
    }
    if (cpu.ok) {
        Row("CPU, connected and polling", Fixed(cpu.processPercent, 3) + " %", "", "",
            "whole process, " + Fixed(cpu.processMs) + " ms over " + Fixed(cpu.seconds) +
                " s, the simulated board's thread (" + Fixed(cpu.boardPercent, 3) +
                " %) left out; title \"" + cpu.title + "\"");
        Row("... of it the GUI thread", Fixed(cpu.guiPercent, 3) + " %", "", "",
            Fixed(cpu.guiMs) + " ms; the rest is the toolkit's and the port's other threads");
    } else if (cpuSeconds > 0) {
        Row("CPU, connected and polling", "not measured");
    }
    std::cout << std::endl;
    const bool ok = !mapMs[0].empty() && !mapMs[1].empty() && (cpuSeconds <= 0 || cpu.ok);
    return ok ? 0 : 1;
}
