// placeholder, written by the tag store work
#pragma once
