/*
 * Constructs the default-fidelity CPU entirely through its interpreter layer, adding no state.
 */
#include "cpu/i486DXDefaultFidelity.h"

i486DXDefaultFidelity::i486DXDefaultFidelity(VMBase *vmPtr) : i486DXFidelityLayer<i486DXDefaultFidelityOperation>(vmPtr)
{
}
