// Model packs (.mtp). Only the release is here so far; loading comes with the model module.
#pragma once

void ModelPack_Free(void* pack);
