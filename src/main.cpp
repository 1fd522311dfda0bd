// Installs the page assets compiled into the program and runs start-up.
#include "app/startup.hpp"
#include "shell/identity.hpp"

// Written by the build from the asset list in CMakeLists.txt.
#include "assets.hpp"

int main() {
  kavelin::installAssets(kavelin::embedded::pageAssets());
  kavelin::run();
  return 0;
}
