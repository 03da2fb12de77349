#pragma once
// The demo's engines and sites brought into a workspace: a new installation starts with
// no engine, and the installed demo workspace has engines that answer on this machine
// (morvane-demo-engine).
#include <filesystem>

namespace morvane {

class XmlDocument;

// Adds the engines of demo/se.xml to appDir/se.xml (an engine of the same Target is
// replaced by the demo's) and the sites and keywords of demo/site.xml missing from
// appDir/site.xml, in the demo's order, and the competitors of demo/competitors.ini to
// appDir/competitors.ini; what the workspace has besides stays. doc is the
// document the workspace's files are read through. Raises what the readers and writers
// raise (EMorvane and its kinds); a file of the demo that cannot be read changes nothing.
void LoadDemoWorkspace(XmlDocument& doc, const std::filesystem::path& appDir, const std::filesystem::path& demo);

} // namespace morvane
