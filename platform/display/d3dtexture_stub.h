// Least body of the Direct3D texture methods, standing in until they are built: no Direct3D
// mode exists yet, so nothing is bound and there is no record pool to release.
#pragma once

void D3DTexture_InstallMethods();
void D3DTexture_RemoveMethods();
