-- The script of the coordinator's thread. It ends when the host stops.

require "im"

local coordinator = SLB.im.ImThread()
coordinator:HandleVmotionStartup()
coordinator:main()
