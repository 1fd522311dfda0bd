// What makes this process Kavelin: the constant identity record and the page assets that main
// installs before start-up.
#pragma once

#include <string>
#include <string_view>

namespace kavelin {

struct AppIdentity {
  // Letters only, and Version digits and dots only: a second start recognises a running
  // instance by patterns that accept nothing else.
  std::string_view AppId;
  std::string_view Slug;
  std::string_view Title;
  std::string_view Version;
  int Port;
  std::string_view FolderName;
  std::string_view WorkFileExt;
};

inline constexpr AppIdentity kIdentity{
    .AppId = "Merovak",
    .Slug = "dravin",
    .Title = "Kavelin",
    .Version = "1.0.0",
    .Port = 47956,
    .FolderName = "Kavelin",
    .WorkFileExt = ".dravin",
};

// The listen address: "127.0.0.1:" and the port actually bound. Every request's Host must equal it.
// Written by start-up before any request is served, read without a lock afterwards.
void setListenAddress(std::string address);
const std::string& listenAddress();

// The program's page texts and pictures, plus the shell's own fixed texts. Installed once by
// main before run; read without locks afterwards.
struct PageAssets {
  std::string_view PageTemplate;
  std::string_view KitTemplate;
  std::string_view DatingScript;
  std::string_view ContainerScript;
  std::string_view RawScript;
  std::string_view XmpScript;
  std::string_view CoreScript;
  std::string_view Emblem;
  std::string_view Logo;
  std::string_view BaseMarkup;
  std::string_view BaseStyle;
  std::string_view BaseScript;
  std::string_view SigFooter;
};

// REQUIRES: called once, before run and before any task starts.
void installAssets(const PageAssets& assets);
const PageAssets& pageAssets();

}  // namespace kavelin
