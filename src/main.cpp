// Installs the page assets compiled into the program and runs start-up.
#include "shell/identity.hpp"
#include "shell/startup.hpp"

// Written by the build from the asset list in CMakeLists.txt.
#include "assets.hpp"

int main() {
  kavelin::installAssets(kavelin::embedded::pageAssets());
  kavelin::run();
  return 0;
}
