local base64 = {}

local ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local VALUES = {}
for index = 1, #ALPHABET do
    VALUES[ALPHABET:byte(index)] = index - 1
end

local function decode_group(group)
    local bits = 0
    for index = 1, 4 do
        bits = bits * 64 + (VALUES[group:byte(index)] or 0)
    end
    local extract = bit32.extract
    local bytes = string.char(extract(bits, 16, 8), extract(bits, 8, 8), extract(bits, 0, 8))
    return bytes:sub(1, #group - 1)
end

function base64.decode(text)
    return (text:gsub("=", ""):gsub("..?.?.?", decode_group))
end

return base64
