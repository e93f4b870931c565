// TownsCrtcBase: the empty base shared by the display devices (the CRT controller and the graphics board).
#pragma once

class TownsCrtcBase
{
};
