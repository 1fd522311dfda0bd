// Installs the page assets compiled into the program and runs start-up.
#include <cstddef>
#include <string_view>

#include "app/startup.hpp"
#include "shell/identity.hpp"

namespace kavelin::embedded {
#define KAVELIN_ASSET(name)          \
  extern const unsigned char name[]; \
  extern const std::size_t name##_size;
KAVELIN_ASSET(page)
KAVELIN_ASSET(kit)
KAVELIN_ASSET(core)
KAVELIN_ASSET(base_markup)
KAVELIN_ASSET(base_style)
KAVELIN_ASSET(base_script)
KAVELIN_ASSET(sig_footer)
KAVELIN_ASSET(emblem)
KAVELIN_ASSET(logo)
#undef KAVELIN_ASSET
}  // namespace kavelin::embedded

namespace {
std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}
}  // namespace

int main() {
  namespace e = kavelin::embedded;
  kavelin::installAssets({
      .PageTemplate = text(e::page, e::page_size),
      .KitTemplate = text(e::kit, e::kit_size),
      .CoreScript = text(e::core, e::core_size),
      .Emblem = text(e::emblem, e::emblem_size),
      .Logo = text(e::logo, e::logo_size),
      .BaseMarkup = text(e::base_markup, e::base_markup_size),
      .BaseStyle = text(e::base_style, e::base_style_size),
      .BaseScript = text(e::base_script, e::base_script_size),
      .SigFooter = text(e::sig_footer, e::sig_footer_size),
  });
  kavelin::run();
  return 0;
}
