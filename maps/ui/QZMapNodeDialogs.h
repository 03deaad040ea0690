#pragma once
// Installs the node dialogs that the node renderers' properties commands open (program start-up, once).
void InstallMapNodeDialogs();
