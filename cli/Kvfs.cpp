#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Version.h"
#include "archive/Edit.h"
#include "archive/format/Cp1251.h"
#include "archive/EntryFilter.h"
#include "archive/Listing.h"
#include "archive/Pack.h"
#include "archive/Texts.h"
#include "archive/Unpack.h"
#include "archive/WriterPool.h"
#include "cli/Console.h"
#include "cli/Kvfs.h"
#include "cli/TerminalReporter.h"
#include "io/Error.h"
#include "io/Interrupt.h"

namespace kvfs {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

struct UnpackOptions {
  std::vector<std::string> archives;
  std::string output;
  bool keepExisting = false;
  std::vector<std::string> only;
  unsigned jobs = DefaultWriterCount();
};

// A failure as kvfs words it: its text with the error box's ending.
std::string FailureText(const std::exception& failure) {
  return ErrorBoxText(Error::TextOf(failure));
}

// The archive a command works on, made full, once it is known to open; one
// that does not is named as given, as tar names it, whatever the command.
// It is opened once first, so that one that cannot be opened leaves nothing
// behind: no folder, no temporary, no backup.
NativeString ArchiveThatOpens(const std::string& archive) {
  const NativeString path = FullPath(NativeFromUtf8(archive));
  try {
    CheckArchiveOpens(path);
  } catch (const Error& failure) {
    throw failure.WithPath(archive);
  }
  return path;
}

// The folder of an archive's own name (up to the first dot) inside `parent`.
NativeString NamedFolderIn(const NativeString& parent, const NativeString& archive) {
  return parent + kNativeSeparator + SplitPath(OutputFolderFor(archive)).name;
}

// One archive of the command, already opened once.
int UnpackOne(const NativeString& archivePath, const NativeString& outputFolder, const UnpackOptions& options,
              EntryFilter* only, const std::string& messagePrefix) {
  TerminalReporter reporter(options.keepExisting, messagePrefix);
  UnpackArchive(archivePath, reporter, SystemFileSystem(), outputFolder, only, options.jobs);
  return reporter.MessageShown() ? kFailure : kSuccess;
}

// Each archive in turn; a failure does not stop the later ones. A failure
// starts with its archive as given when there are several, and always when
// the archive itself cannot be opened.
int Unpack(const UnpackOptions& options) {
  const bool several = options.archives.size() > 1;
  NativeString outputParent = options.output.empty() ? NativeString() : FullPath(NativeFromUtf8(options.output));
  if (several && !outputParent.empty() && !SystemFileSystem().FolderExists(outputParent) &&
      !SystemFileSystem().CreateFolder(outputParent)) {
    console::Err(text::kCannotCreateFolder + Utf8FromNative(outputParent) + "\n");
    return kFailure;
  }
  std::optional<EntryFilter> only;
  if (!options.only.empty()) only.emplace(options.only);
  int status = kSuccess;
  for (const std::string& archive : options.archives) {
    const std::string prefix = archive + ": ";
    bool opened = false;
    try {
      const NativeString archivePath = ArchiveThatOpens(archive);
      opened = true;
      NativeString outputFolder =
          several && !outputParent.empty() ? NamedFolderIn(outputParent, archivePath) : outputParent;
      status = std::max(status, UnpackOne(archivePath, outputFolder, options, only ? &*only : nullptr,
                                          several ? prefix : std::string()));
    } catch (const std::exception& failure) {
      console::Flush();
      const auto* error = dynamic_cast<const Error*>(&failure);
      const bool namesArchive = error != nullptr && error->Path() == archive;
      const bool prefixed = opened ? several : !namesArchive;
      console::Err((prefixed ? prefix : std::string()) + FailureText(failure) + "\n");
      status = kFailure;
    }
    console::Flush();
  }
  if (only) {
    for (const std::string& pattern : only->Unmatched()) {
      console::Err(text::kNothingMatched + pattern + "\n");
      status = kFailure;
    }
  }
  return status;
}

int Pack(const std::string& folder, const std::string& archive, const std::string& templateArchive) {
  TerminalReporter reporter(false);
  PackFolder(FullPath(NativeFromUtf8(folder)), FullPath(NativeFromUtf8(archive)),
             templateArchive.empty() ? NativeString() : FullPath(NativeFromUtf8(templateArchive)), reporter);
  return kSuccess;
}

// An edit's log lines on stdout, its notes on stderr (they do not change
// the exit status, as pack's do not), and the bar in bytes of the new
// archive, which is less than 2 GiB. The edit tells its lines while it
// plans, before it may still be refused: they are shown once the archive
// is in place, so the log never tells of a change that was not made.
class TerminalEditObserver final : public EditObserver {
 public:
  void AddLine(const std::string& line) override { lines_.push_back(line); }
  void ShowLines() {
    for (const std::string& line : lines_) reporter_.AddLine(line);
    lines_.clear();
  }
  void Note(const std::string& text) override { reporter_.ShowMessage(text); }
  void Begin(int64_t totalBytes) override {
    written_ = 0;
    reporter_.SetProgressPosition(0);
    reporter_.SetProgressMaximum(static_cast<int>(totalBytes));
  }
  bool Written(int64_t bytes) override {
    written_ += bytes;
    reporter_.SetProgressPosition(static_cast<int>(written_));
    return true;
  }

 private:
  TerminalReporter reporter_{false};
  std::vector<std::string> lines_;
  int64_t written_ = 0;
};

// Each FILE goes in under its own name (a folder with the files below it),
// into FOLDER of the archive, as `cp FILE... DIR` places them. The name is
// that of the path made full and plain: "." is the current folder under
// its name, "sub/.." the folder holding sub.
int Add(const std::string& archive, const std::vector<std::string>& items, const std::string& into, bool backup) {
  const NativeString archivePath = ArchiveThatOpens(archive);
  TerminalEditObserver observer;
  std::vector<NativeString> paths;
  for (const std::string& item : items) {
    paths.push_back(std::filesystem::path(FullPath(NativeFromUtf8(item))).lexically_normal().native());
  }
  ArchiveChanges changes;
  changes.files = FilesToAdd(NativeString(), paths, into, observer);
  if (changes.files.empty()) {
    console::Err(text::kNothingToAdd + archive + "\n");
    return kFailure;
  }
  EditArchive(archivePath, changes, observer, EditOptions{backup});
  observer.ShowLines();
  return kSuccess;
}

// A pattern that ends in a separator names a folder as a shell completes
// it ("Модели/"): the folder, as the log shows it, without the separator.
int Delete(const std::string& archive, const std::vector<std::string>& patterns, bool backup) {
  TerminalEditObserver observer;
  ArchiveChanges changes;
  for (std::string pattern : patterns) {
    while (pattern.size() > 1 && (pattern.back() == '/' || pattern.back() == '\\')) pattern.pop_back();
    changes.deletions.push_back(pattern);
  }
  EditArchive(ArchiveThatOpens(archive), changes, observer, EditOptions{backup});
  observer.ShowLines();
  return kSuccess;
}

void PrintListing(const Listing& listing) {
  std::string out;
  for (const ListedBlock& block : listing.blocks) {
    out += "[" + Utf8FromCp1251(block.name) + "] at " + std::to_string(block.position) + ", " +
           std::to_string(block.count) + " entries\n";
    for (const TKestravFile& entry : block.entries) {
      out += "  " + Utf8FromCp1251(entry.Name) + "\t" + std::to_string(entry.Size) + "\t" +
             std::to_string(entry.Offset) + "\n";
    }
  }
  for (const ListedDamage& damage : listing.damage) {
    out += "damage at " + std::to_string(damage.position) + ": " + damage.problem + "\n";
  }
  for (const ListedSameName& same : listing.sameNames) {
    out += "note at " + std::to_string(same.position) + ": " + same.name + " " + text::kSameNameIgnoringCase +
           same.sameAs + "\n";
  }
  console::Out(out);
}

void PrintListingJson(const Listing& listing) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const ListedBlock& block : listing.blocks) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const TKestravFile& entry : block.entries) {
      entries.push_back({{"name", Utf8FromCp1251(entry.Name)}, {"size", entry.Size}, {"offset", entry.Offset}});
    }
    blocks.push_back({{"name", Utf8FromCp1251(block.name)},
                      {"position", block.position},
                      {"count", block.count},
                      {"entries", std::move(entries)}});
  }
  nlohmann::ordered_json damage = nlohmann::ordered_json::array();
  for (const ListedDamage& found : listing.damage) {
    damage.push_back({{"position", found.position}, {"problem", found.problem}});
  }
  nlohmann::ordered_json sameNames = nlohmann::ordered_json::array();
  for (const ListedSameName& same : listing.sameNames) {
    sameNames.push_back({{"position", same.position}, {"name", same.name}, {"sameAs", same.sameAs}});
  }
  nlohmann::ordered_json document = {
      {"blocks", std::move(blocks)}, {"damage", std::move(damage)}, {"sameNameIgnoringCase", std::move(sameNames)}};
  console::OutData(document.dump(2) + "\n");
}

int List(const std::string& archive, bool json) {
  std::unique_ptr<ReadableFile> file = SystemFileSystem().OpenForReading(ArchiveThatOpens(archive));
  Listing listing = ListArchive(*file);
  file->Close();
  if (json) {
    PrintListingJson(listing);
  } else {
    PrintListing(listing);
  }
  // As the run would: it shows a message for such a pair.
  return listing.damage.empty() && listing.sameNames.empty() ? kSuccess : kFailure;
}

// The value of --jobs: decimal digits only, so "08" is 8 and "010" is 10
// rather than a failed or an octal number, and a wrong one is named with
// what is allowed. The value is handed on without leading zeros.
CLI::Validator WriterCount() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const size_t significant = value.find_first_not_of('0');
        const std::string digits = significant == std::string::npos ? std::string() : value.substr(significant);
        const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
          return c >= '0' && c <= '9';
        });
        if (!decimal || digits.size() > 2 || std::stoi(digits) > 64) {
          return "N must be a whole number from 1 to 64, not \"" + value + "\"";
        }
        value = digits;
        return std::string();
      },
      "");
}

}  // namespace

int RunKvfs(std::vector<std::string> arguments) {
  console::Initialise();
  InstallInterruptCleanup();

  CLI::App app(KVFS_PRODUCT_NAME ": unpacks .vfs archives of Кестрав and packs folders back into them.",
               "kvfs");
  // An argument that starts with "/" is a path (the current drive's root on
  // Windows), never an option; subcommands take this from the app.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", KVFS_VERSION_TEXT);
  app.require_subcommand(1);

  UnpackOptions unpackOptions;
  std::string archive, folder, templateArchive;
  bool json = false;
  CLI::App* unpack = app.add_subcommand("unpack", "Unpack each ARCHIVE into a folder beside it (or into DIR)");
  unpack->add_flag("--keep-existing", unpackOptions.keepExisting,
                   "Do not overwrite files of the first block that exist");
  unpack->add_option("--output", unpackOptions.output,
                     "Unpack into DIR (created if missing, one level); with several archives, each into "
                     "DIR/<its name up to the first dot>")
      ->option_text("DIR");
  unpack->add_option("--only", unpackOptions.only,
                     "Unpack only the entries whose path (as the log shows it) matches PATTERN: * any "
                     "characters, ? one; \\ and / alike; case ignored. Repeatable")
      ->option_text("PATTERN")
      ->allow_extra_args(false);
  unpack->add_option("-j,--jobs", unpackOptions.jobs,
                     "Write up to N files at once (default: one per processor, at most 8); files still appear, "
                     "and the log runs, in archive order")
      ->option_text("N")
      ->type_name("N")
      ->transform(WriterCount());
  unpack->add_option("ARCHIVE", unpackOptions.archives, "The .vfs archives, unpacked in turn")->required();
  unpack->footer(
      "Examples:\n"
      "  kvfs unpack data/Textures.vfs              writes the folder data/Textures\n"
      "  kvfs unpack --output mods *.vfs            each archive into mods/<its name>\n"
      "  kvfs unpack --only 'Модели\\*.x' Data.vfs    only the .x files of the block Модели");
  CLI::App* pack = app.add_subcommand("pack", "Pack FOLDER into the .vfs archive ARCHIVE");
  pack->add_option("--template", templateArchive,
                   "Keep ORIGINAL's order and the bytes whose meaning is unknown, for the blocks and files "
                   "it has")
      ->option_text("ORIGINAL.vfs");
  pack->add_option("FOLDER", folder, "The folder: its files form the first block, each folder below a block")
      ->required();
  pack->add_option("ARCHIVE", archive, "The archive to write (replaced when complete)")->required();
  pack->footer(
      "Example (change one file of an archive):\n"
      "  kvfs unpack Data.vfs\n"
      "  (edit Data/Модели/модель.x)\n"
      "  kvfs pack --template Data.vfs Data Data-new.vfs");
  CLI::App* list = app.add_subcommand("list", "List the blocks and entries of ARCHIVE without writing anything");
  list->add_flag("--json", json, "Print JSON for scripts");
  list->add_option("ARCHIVE", archive, "The .vfs archive")->required();
  list->footer("Example:\n  kvfs list --json Data.vfs");
  std::vector<std::string> editItems;
  std::string into;
  bool backup = false;
  CLI::App* add = app.add_subcommand("add", "Add FILEs to ARCHIVE in place, replacing files of the same name");
  add->add_option("--into", into,
                  "The folder of the archive to add into, as the log shows it (\"Текстуры\" or "
                  "\"Текстуры\\Камни\", / alike); made as a new block when missing. Default: the first block")
      ->option_text("FOLDER");
  add->add_flag("--backup", backup, "Keep the archive as it was as ARCHIVE.bak");
  add->add_option("ARCHIVE", archive, "The .vfs archive to change (it must exist)")->required();
  add->add_option("FILE", editItems,
                  "Files and folders to add, each under its own name; a folder with every file below it, "
                  "its folders becoming blocks")
      ->required();
  add->footer(
      "A file goes in place of the archive's file of the same path (case ignored, as Windows compares "
      "names) or is added at the end of its block. Nothing is written unless the whole change can be "
      "made; the archive is replaced only when the new one is complete.\n"
      "Examples:\n"
      "  kvfs add Data.vfs readme.txt                     readme.txt into the first block\n"
      "  kvfs add --into Модели Data.vfs модель.x         into the block Модели\n"
      "  kvfs add --backup Data.vfs Текстуры              the folder as the block Текстуры, keeping Data.vfs.bak");
  CLI::App* deletion = app.add_subcommand("delete", "Delete the entries of ARCHIVE that match a PATTERN, in place");
  deletion->add_flag("--backup", backup, "Keep the archive as it was as ARCHIVE.bak");
  deletion->add_option("ARCHIVE", archive, "The .vfs archive to change")->required();
  deletion->add_option("PATTERN", editItems,
                     "Paths as the log shows them, as unpack --only takes them: * any characters, ? one; "
                     "\\ and / alike; case ignored. A folder's path deletes its block and the blocks below it")
      ->required();
  deletion->footer(
      "A block left without files goes. A PATTERN that matches nothing refuses the whole change, and the "
      "archive stays as it was.\n"
      "Examples:\n"
      "  kvfs delete Data.vfs readme.txt                  a file of the first block\n"
      "  kvfs delete Data.vfs 'Модели\\*.x'                the .x files of the block Модели\n"
      "  kvfs delete --backup Data.vfs Текстуры           the block Текстуры and those below it");
  app.footer(
      "Examples:\n"
      "  kvfs unpack Data.vfs\n"
      "  kvfs pack --template Data.vfs Data Data-new.vfs\n"
      "  kvfs list Data.vfs\n"
      "  kvfs add --into Модели Data.vfs модель.x\n"
      "  kvfs delete Data.vfs 'Модели\\*.x'\n"
      "  kvfs unpack --help");

  // CLI11 takes the arguments without the program name, last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    console::Out(app.help());
    return kSuccess;
  } catch (const CLI::CallForVersion&) {
    console::Out(std::string(KVFS_VERSION_TEXT) + "\n");
    return kSuccess;
  } catch (const CLI::ParseError& error) {
    console::Err(std::string(error.what()) + "\n" + app.help());
    return kUsageError;
  }

  try {
    int status = unpack->parsed()   ? Unpack(unpackOptions)
                 : pack->parsed()   ? Pack(folder, archive, templateArchive)
                 : add->parsed()    ? Add(archive, editItems, into, backup)
                 : deletion->parsed() ? Delete(archive, editItems, backup)
                                    : List(archive, json);
    console::Flush();
    return status;
  } catch (const std::exception& failure) {
    console::Err(FailureText(failure) + "\n");
    return kFailure;
  }
}

}  // namespace kvfs
