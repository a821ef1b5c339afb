#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/Version.h"
#include "archive/Cp1251.h"
#include "archive/Listing.h"
#include "archive/Unpack.h"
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

int Unpack(const std::string& archive, const std::string& output, bool keepExisting) {
  TerminalReporter reporter(keepExisting);
  NativeString outputFolder = output.empty() ? NativeString() : FullPath(NativeFromUtf8(output));
  UnpackArchive(FullPath(NativeFromUtf8(archive)), reporter, SystemFileSystem(), outputFolder);
  return reporter.MessageShown() ? kFailure : kSuccess;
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
  nlohmann::ordered_json document = {{"blocks", std::move(blocks)}, {"damage", std::move(damage)}};
  console::Out(document.dump(2) + "\n");
}

int List(const std::string& archive, bool json) {
  std::unique_ptr<ReadableFile> file = SystemFileSystem().OpenForReading(FullPath(NativeFromUtf8(archive)));
  Listing listing = ListArchive(*file);
  file->Close();
  if (json) {
    PrintListingJson(listing);
  } else {
    PrintListing(listing);
  }
  return listing.damage.empty() ? kSuccess : kFailure;
}

}  // namespace

int RunKvfs(std::vector<std::string> arguments) {
  console::Initialise();
  InstallInterruptCleanup();

  CLI::App app("Распаковщик для Кестрав: unpacks .vfs archives of Кестрав.", "kvfs");
  app.set_version_flag("--version", KVFS_VERSION_TEXT);
  app.require_subcommand(1);

  std::string archive, output;
  bool keepExisting = false, json = false;
  CLI::App* unpack = app.add_subcommand("unpack", "Unpack ARCHIVE into a folder beside it (or into DIR)");
  unpack->add_flag("--keep-existing", keepExisting, "Do not overwrite files of the first block that exist");
  unpack->add_option("--output", output, "Unpack into DIR (created if missing, one level)")->option_text("DIR");
  unpack->add_option("ARCHIVE", archive, "The .vfs archive")->required();
  CLI::App* list = app.add_subcommand("list", "List the blocks and entries of ARCHIVE without writing anything");
  list->add_flag("--json", json, "Print JSON for scripts");
  list->add_option("ARCHIVE", archive, "The .vfs archive")->required();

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
    int status = unpack->parsed() ? Unpack(archive, output, keepExisting) : List(archive, json);
    console::Flush();
    return status;
  } catch (const std::exception& failure) {
    console::Err(ErrorBoxText(failure.what()) + "\n");
    return kFailure;
  }
}

}  // namespace kvfs
