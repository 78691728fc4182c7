// Least body of the Direct3D strip renderer's installation, standing in until it is built.
#pragma once

void D3DStrip_InstallMethods();
