// Each user action as a fresh process, as a user meets it: password, key
// derivation, read, decrypt, parse, then the work. The driver generates a
// realistic vault per size (kept between runs), runs every action several
// times under GNU time and prints medians; figures are reported, never
// asserted.
//
//   user_actions [--sizes 1000,10000,50000] [--runs 3] [--dir DIR]
//   user_actions --action NAME FOLDER [TERM]     (one measured process)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/controllers/controller.h"
#include "core/crypto/encryption.h"
#include "core/crypto/secret_pages_reuse.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/settings/settings.h"
#include "core/utils/json_access.h"
#include "core/vault/document_arena.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"
#include "core/vault/vault_keys.h"

namespace {
namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

// The program plays two parts, chosen in main. As the driver it generates or reuses a vault per
// size, starts itself again once per action and round, collects what each child prints and reports
// medians. As a child it runs one action in runAction and prints key=value lines through report.
// The two meet only in the vault folder, the constants below and the names of those keys: a key
// renamed in runAction must be renamed in runDriver too, because valueOf turns a missing key into
// 0 without a word.
constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kSearchTerm = "github";
// Upper limit of rounds in the memory action, and the count its RSS growth is scaled to. The 100
// in the report keys of that action spells this number out, so change them together.
constexpr int kRepeatedListings = 100;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set of this process, from /proc (KiB).
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The 6 below skips the "VmRSS:" prefix; strtol passes over the blanks after it and stops at the
  // unit. Without such a line the result is -1.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// One pair per line: runMeasured cuts each line at its first '=', so a key must not contain one.
void report(const char* key, double value) { std::printf("%s=%.3f\n", key, value); }

// ---- the generated vault ----

constexpr std::array kSites{"github",
                            "gitlab",
                            "google",
                            "amazon",
                            "netflix",
                            "spotify",
                            "paypal",
                            "ebay",
                            "dropbox",
                            "slack",
                            "zoom",
                            "microsoft",
                            "apple",
                            "twitter",
                            "facebook",
                            "linkedin",
                            "reddit",
                            "adobe",
                            "atlassian",
                            "digitalocean",
                            "cloudflare",
                            "fastmail",
                            "proton",
                            "openai",
                            "wikipedia",
                            "mozilla",
                            "stripe",
                            "booking",
                            "airbnb",
                            "uber",
                            "bank-of-example",
                            "insurance-example"};
constexpr std::array kTags{"work",  "personal", "finance", "shopping", "social", "dev",    "travel",
                           "email", "family",   "media",   "cloud",    "admin",  "legacy", "shared"};
constexpr std::array kIcons{"globe", "key", "building-columns", "cart-shopping", "envelope", "server"};

// The alphabet leaves out l, I, O, 0 and 1, and the "- 1" keeps the string's closing NUL from
// being drawn. The text depends only on the generator's state, so the order of calls decides what
// each item gets.
std::string randomText(std::mt19937_64& random, std::size_t length) {
  static constexpr char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_!#%";
  std::string text(length, ' ');
  for (char& c : text) c = kChars[random() % (sizeof kChars - 1)];
  return text;
}

// The index picks site, icon and tags; the generator fills the passwords, notes and numbers. Index
// 12, for example, becomes "apple 12" with the icon "globe" and the tags "legacy" and "shopping".
json::object makeItem(Vault& vault, std::mt19937_64& random, std::size_t index) {
  const std::string site = kSites[index % kSites.size()];
  const std::string account = "user" + std::to_string(index) + "@example.org";
  const Settings settings;
  // Dereferenced without a test, so the type name has to be one that createEmptyFieldBlockOfType
  // knows.
  json::object web = *createEmptyFieldBlockOfType("web_site", settings);
  setBlockFieldValue(web, "URL", "https://www." + site + ".com/login");
  setBlockFieldValue(web, "Login", account);
  setBlockFieldValue(web, "Password", randomText(random, 20), true);
  setBlockFieldValue(web, "Notes",
                     "Account opened for " + site + "; recovery codes in the safe. Ref " + randomText(random, 12));
  json::object generic = *createEmptyFieldBlockOfType("generic", settings);
  appendCustomField(generic, false, std::nullopt, "Security question", "First pet: " + randomText(random, 8));
  appendCustomField(generic, true, std::nullopt, "API key", randomText(random, 40));
  appendCustomField(generic, false, std::nullopt, "Customer number", std::to_string(random() % 100000000));

  json::object item;
  item["id"] = vault.generateNewItemId();
  item["title"] = site + " " + std::to_string(index);
  if (index % 3 == 0) item["iconName"] = kIcons[index % kIcons.size()];
  // Only multiples of 5 get here, so the last digit is 0 or 5 and the colour is ff2a7de0 or
  // ff2a7de5.
  if (index % 5 == 0) item["iconColor"] = "ff2a7de" + std::to_string(index % 10);
  json::array tags{kTags[index % kTags.size()]};
  if (index % 4 == 0) tags.emplace_back(kTags[(index / 4) % kTags.size()]);
  item["tags"] = std::move(tags);
  item["fields_blocks"] = json::array{std::move(web), std::move(generic)};
  item["metadata"] = json::object{{"created", vault.now()}};
  return item;
}

// Sets the first field with this label in any block.
void setField(json::object& item, std::string_view label, std::string value) {
  // Blocks are searched in order and the search ends at the first match, which also matters
  // because the value is moved out there. If no field has the label, the item stays as it was.
  for (json::value& block : item["fields_blocks"].as_array())
    for (json::value& field : block.as_object()["fields"].as_array())
      if (optString(field.as_object(), "label") == std::optional<std::string>(label)) {
        field.as_object()["value"] = std::move(value);
        return;
      }
}

// Every item carries three history entries: its creation and two edits.
json::object withHistory(Vault& vault, std::mt19937_64& random, json::object item) {
  // The creation entry has no earlier state, hence the null where the edits below pass the
  // previous item.
  vault.addHistory(item, nullptr, &item, nullptr, nullptr);
  for (int edit = 0; edit < 2; ++edit) {
    // The copy brings the earlier history along, so the entries add up from edit to edit.
    json::object next = item;
    setField(next, "Password", randomText(random, 20));
    if (edit == 1) setField(next, "Customer number", std::to_string(random() % 100000000));
    // Here item must still hold the state before the edit; it is replaced only after the entry is
    // recorded.
    vault.addHistory(next, &item, &next, nullptr, nullptr);
    item = std::move(next);
  }
  return item;
}

// One folder item for every 25: the other 24 go under it.
void generateVault(const fs::path& folder, std::size_t count) {
  // Seeded with the size, so a given count draws the same random texts whenever it is generated.
  std::mt19937_64 random(count);
  Vault vault;
  vault.setDeviceNameSource([] { return std::string("bench-host"); });
  vault.create(folder, kPassword);
  json::array top;
  // Points into the last folder of top. Growing top may move the folders, but that happens only in
  // the branch that sets this pointer anew right afterwards, and i = 0 takes that branch, so it is
  // set before its first use. With 1,000 items there are 40 folders; folder 1 is item 25 and holds
  // items 26 to 49.
  json::array* children = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    json::object item = withHistory(vault, random, makeItem(vault, random, i));
    if (i % 25 == 0) {
      item["title"] = "Folder " + std::to_string(i / 25);
      top.emplace_back(std::move(item));
      children = &top.back().as_object()["items"].emplace_array();
    } else {
      children->emplace_back(std::move(item));
    }
  }
  // The whole tree enters the document in one assignment, past the vault's own methods, so the
  // reindex has to follow. All items share this one save.
  vault.data["items"] = std::move(top);
  vault.reindex();
  vault.save();
}

// ---- one measured process ----

struct Opened {
  Controller controller{OpenVaultList::Hooks{}};
  // Not owned: the vault belongs to the controller's open list once openVault has handed it over.
  // Null until then.
  Vault* vault = nullptr;
};

// Gets the length of the JSON text from the file size less the envelope's fixed overhead, so
// nothing has to be decrypted. file_size throws if the vault file is missing.
std::size_t jsonBytes(const fs::path& folder) { return fs::file_size(folder / kVaultFileName) - kEnvelopeV3Overhead; }

// Password to open vault, as the App unlocks one: the key derivation, and
// meanwhile the document's pages faulted in; then read, decrypt, parse. The
// App opens a vault to show and search it, so it builds the search index
// with the load; a process that only changes the vault does not.
void openVault(Opened& opened, const fs::path& folder, bool forSearch) {
  const auto start = Clock::now();
  auto vault = std::make_unique<Vault>();
  vault->open(folder, std::nullopt, kPassword);
  if (forSearch) vault->buildSearchIndex();
  // Reported before the hand-over to the controller, which is therefore not part of unlock_ms.
  report("unlock_ms", msSince(start));
  // Taken before the move below, which leaves the local pointer empty.
  opened.vault = vault.get();
  opened.controller.openVaultList().openVault(std::move(vault));
}

// Reads each row's title, so the rows are used and not merely built; the count goes into the
// report. The listing is freed on return.
std::size_t listEveryTitle(Opened& opened) {
  const ItemListing listing = opened.controller.listItems();
  std::size_t titles = 0;
  for (const ItemRow& row : listing.rows) titles += row.title.empty() ? 0 : 1;
  return titles;
}

std::size_t search(Opened& opened, const std::string& term) {
  return opened.controller.listItems({.filterText = term}).size();
}

// A vault without an arena counts as 0 bytes.
std::size_t arenaBytes(const Vault& vault) {
  const DocumentArena* arena = vault.documentArena();
  return arena ? arena->bytesReserved() : 0;
}

// The return value becomes the exit code of the process: 0 for success, 2 for an unknown action,
// which the driver shows as a failure.
int runAction(const std::string& action, const fs::path& folder, const std::string& term) {
  const auto start = Clock::now();
  // The baseline of a process that has opened no vault; the driver subtracts it from the RSS of
  // open-list.
  if (action == "empty") {
    report("rss_kib", double(residentKiB()));
    return 0;
  }
  // Times the key derivation alone, so that its share of unlock_ms can be read off.
  if (action == "derive") {
    const SecureBytes key = getMasterKey(folder, kPassword);
    report("argon2_ms", msSince(start));
    return 0;
  }
  Opened opened;
  // Vault::open lets the key derivation's pages take the vault file. A
  // process that opens the vault only to add an item keeps them over its
  // save, whose text then takes them again.
  std::optional<SecretPagesReuse> reuse(std::in_place);
  openVault(opened, folder, action != "add");
  // The other actions end the reuse here, before their own timings and RSS readings begin.
  if (action != "add") reuse.reset();
  if (action == "open-list") {
    const auto listStart = Clock::now();
    const std::size_t titles = listEveryTitle(opened);
    report("list_ms", msSince(listStart));
    report("titles", double(titles));
    report("rss_kib", double(residentKiB()));
    report("json_bytes", double(jsonBytes(folder)));
    if (const DocumentArena* arena = opened.vault->documentArena())
      report("arena_used_kib", double(arena->bytesAllocated()) / 1024);
  } else if (action == "search") {
    const auto searchStart = Clock::now();
    const std::size_t found = search(opened, term);
    report("search_ms", msSince(searchStart));
    report("matches", double(found));
  } else if (action == "add") {
    const auto addStart = Clock::now();
    // The fixed seed and index give each run the same fields to add, on top of the same restored
    // vault. The making of the item counts towards add_ms.
    std::mt19937_64 random(7);
    opened.vault->addItem(makeItem(*opened.vault, random, 1));
    report("add_ms", msSince(addStart));
  } else if (action == "memory") {
    // The first listing comes before the baseline reading, so what it allocates once is not
    // counted as growth.
    listEveryTitle(opened);
    const long afterOne = residentKiB();
    const std::size_t arenaAfterOne = arenaBytes(*opened.vault);
    // A build whose listings grow memory stops at 4 GiB and reports the growth per round.
    int rounds = 0;
    // Both sides are in KiB: 4 << 20 is 4,194,304 KiB.
    while (rounds < kRepeatedListings && residentKiB() < (4L << 20)) {
      listEveryTitle(opened);
      // Odd rounds search for the given term, even ones for a site: round 0 takes "github", round
      // 2 "google". Changing terms keep the searches from all being the same.
      search(opened, rounds % 2 ? term : kSites[std::size_t(rounds) % kSites.size()]);
      ++rounds;
    }
    const long after = residentKiB();
    report("rss_after_one_listing_kib", double(afterOne));
    // Scales the growth seen to 100 rounds: 50,000 KiB over 20 rounds is reported as 250,000 KiB
    // of growth. After a full 100 rounds the result is the plain reading. The max avoids a
    // division by zero when the limit was passed before the first round.
    report("rss_after_100_kib", double(afterOne + (after - afterOne) * kRepeatedListings / std::max(rounds, 1)));
    report("rounds_run", rounds);
    report("arena_after_one_kib", double(arenaAfterOne) / 1024);
    report("arena_after_100_kib", double(arenaBytes(*opened.vault)) / 1024);
  } else {
    std::fprintf(stderr, "unknown action %s\n", action.c_str());
    return 2;
  }
  // Counts from the start of runAction, so process start and exit show only in the driver's wall
  // time. The empty and derive actions return before this line.
  report("in_process_ms", msSince(start));
  return 0;
}

// ---- the driver ----

// A user's vault file is at rest on disk: the copy the driver just wrote (its
// data, and the blocks of the file it replaced) is flushed before the next
// measured process, which would otherwise pay for it in its own sync.
void settleOnDisk(const fs::path& folder) {
  // syncfs flushes the whole file system that holds the folder, not just the vault. If the folder
  // cannot be opened, the flush is skipped and the benchmark goes on.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

struct Run {
  // From before the fork until the child is reaped, so it includes GNU time itself and the loading
  // of the program.
  double wallMs = 0;
  // As GNU time reports it; stays 0 if its output has no such line.
  double peakKiB = 0;
  std::map<std::string, double> values;
};

// Runs this program with the action under GNU time; the action's key=value
// lines and time's peak resident set.
Run runMeasured(const std::vector<std::string>& arguments) {
  // Writable arrays, because mkstemp puts the chosen name in place of the X's.
  char outName[] = "/tmp/ostrel-bench-out-XXXXXX";
  char errName[] = "/tmp/ostrel-bench-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<std::string> all{"/usr/bin/time", "-v"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers, so all must be complete before this loop and
    // must not change after it.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit leaves the stdio buffers inherited from the driver
    // unflushed, so its pending output is not printed twice.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Run run;
  // Read right after the wait, so the parsing below is not timed.
  run.wallMs = msSince(start);
  close(out);
  close(err);
  std::ifstream outText(outName);
  // A line such as "rss_kib=5120.000" is stored as 5120 under "rss_kib"; lines without '=' are
  // skipped.
  for (std::string line; std::getline(outText, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      run.values[line.substr(0, eq)] = std::strtod(line.c_str() + eq + 1, nullptr);
  std::ifstream errText(errName);
  // The 36 below is the length of the searched label with its trailing blank, so the number starts
  // right there; change both together.
  for (std::string line; std::getline(errText, line);)
    if (const auto at = line.find("Maximum resident set size (kbytes): "); at != std::string::npos)
      run.peakKiB = std::strtod(line.c_str() + at + 36, nullptr);
  // GNU time passes on the exit code of the program it ran, so this also catches a failed action.
  // Its error text is read through a new stream, as errText is already at its end.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream again(errName);
    std::fprintf(stderr, "action failed: %s\n",
                 std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()).c_str());
  }
  fs::remove(outName);
  fs::remove(errName);
  return run;
}

double valueOf(const Run& run, const std::string& key) {
  const auto found = run.values.find(key);
  return found == run.values.end() ? 0 : found->second;
}

// Takes a copy, so the sort leaves the caller's order alone. For an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int runDriver(const std::vector<std::size_t>& sizes, int runs, const fs::path& dir) {
  // The link names the running binary itself, so the children start whatever the working directory
  // or the way the driver was called.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> actions{"empty", "derive", "open-list", "search", "add", "memory"};
  for (const std::size_t size : sizes) {
    const fs::path folder = dir / ("Vaults-" + std::to_string(size)) / "Bench.ostrel";
    // An existing vault file is used as it is, so a change to generateVault or to the password
    // takes effect only once the old folder is deleted.
    if (!fs::exists(folder / kVaultFileName)) {
      std::printf("generating %zu items in %s\n", size, folder.c_str());
      std::fflush(stdout);
      fs::remove_all(folder);
      generateVault(folder, size);
    }
    // Kept beside the vault folder, not inside it, so the vault's own folder holds nothing foreign
    // while it is measured.
    const fs::path pristine = folder.parent_path() / "pristine.blob";
    fs::copy_file(folder / kVaultFileName, pristine, fs::copy_options::overwrite_existing);
    settleOnDisk(folder);
    std::map<std::string, std::vector<Run>> byAction;
    // Actions alternate within each round so drifting machine load spreads evenly.
    for (int round = 0; round < runs; ++round)
      for (const std::string& action : actions) {
        // Each action receives the search term; only search and memory use it.
        byAction[action].push_back(runMeasured({self, "--action", action, folder.string(), kSearchTerm}));
        // Adding changes the file: every run starts from the same vault.
        if (action == "add") {
          fs::copy_file(pristine, folder / kVaultFileName, fs::copy_options::overwrite_existing);
          settleOnDisk(folder);
        }
      }
    fs::remove(pristine);

    std::printf("\n== %zu items (median of %d fresh processes) ==\n", size, runs);
    for (const std::string& action : actions) {
      const std::vector<Run>& list = byAction[action];
      std::vector<double> wall, peak;
      std::map<std::string, std::vector<double>> values;
      for (const Run& run : list) {
        wall.push_back(run.wallMs);
        peak.push_back(run.peakKiB);
        // Grouped by key, so each reported value gets its own median across the runs, which need
        // not come from one and the same run.
        for (const auto& [key, value] : run.values) values[key].push_back(value);
      }
      std::printf("%-10s wall %8.1f ms   peak RSS %8.1f MiB", action.c_str(), median(wall), median(peak) / 1024);
      for (const auto& [key, value] : values) std::printf("   %s %.1f", key.c_str(), median(value));
      std::printf("\n");
    }
    // The baseline for the summary line, taken from the empty runs of this same size.
    const double emptyKiB = median([&] {
      std::vector<double> v;
      for (const Run& run : byAction["empty"]) v.push_back(valueOf(run, "rss_kib"));
      return v;
    }());
    std::vector<double> openRss, json, after100, afterOne;
    for (const Run& run : byAction["open-list"]) {
      openRss.push_back(valueOf(run, "rss_kib"));
      json.push_back(valueOf(run, "json_bytes"));
    }
    for (const Run& run : byAction["memory"]) {
      afterOne.push_back(valueOf(run, "rss_after_one_listing_kib"));
      after100.push_back(valueOf(run, "rss_after_100_kib"));
    }
    // The summary divides by this. With 10 MiB of JSON, 8 MiB for the empty process and 38 MiB
    // after the listing, it prints 30.0 MiB and 3.00 x JSON.
    const double jsonKiB = median(json) / 1024;
    std::printf(
        "JSON text %.1f MiB; RSS after open + one listing minus an empty process: %.1f MiB = %.2f x JSON; "
        "after %d more listings and searches: %+.1f MiB\n",
        jsonKiB / 1024, (median(openRss) - emptyKiB) / 1024, (median(openRss) - emptyKiB) / jsonKiB, kRepeatedListings,
        (median(after100) - median(afterOne)) / 1024);
    // Shows the results of this size before the next one starts, even when the output goes to a
    // pipe or file.
    std::fflush(stdout);
  }
  return 0;
}

// "1000,10000" gives those two sizes. stoul throws on a part that does not start with a number, an
// empty one included.
std::vector<std::size_t> parseSizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) sizes.push_back(std::stoul(part));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // An action needs its name and a folder; the term may be left out and is then empty.
  if (args.size() >= 3 && args[0] == "--action") return runAction(args[1], args[2], args.size() > 3 ? args[3] : "");
  std::vector<std::size_t> sizes{1000, 10000, 50000};
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / "ostrel-user-actions";
  // Options are read in pairs: an unknown one is passed over with its value, and a last option
  // without a value is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--sizes")
      sizes = parseSizes(args[i + 1]);
    else if (args[i] == "--runs")
      runs = std::stoi(args[i + 1]);
    else if (args[i] == "--dir")
      dir = args[i + 1];
  }
  return runDriver(sizes, runs, dir);
}
