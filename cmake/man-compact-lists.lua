-- pandoc filter for the manual pages: a definition list whose terms are all numbers (a table
-- of codes) is set without blank lines between its entries in roff, apart from the text
-- before it.
local function is_code_table(block)
  if block.t ~= 'DefinitionList' then
    return false
  end
  for _, item in ipairs(block.content) do
    if not pandoc.utils.stringify(item[1]):match('^%d+$') then
      return false
    end
  end
  return true
end

function Pandoc(doc)
  if FORMAT ~= 'man' then
    return nil
  end
  local blocks = {}
  for i, block in ipairs(doc.blocks) do
    if is_code_table(block) then
      local after_heading = i > 1 and doc.blocks[i - 1].t == 'Header'
      table.insert(blocks, pandoc.RawBlock('man', after_heading and '.PD 0' or '.sp\n.PD 0'))
      table.insert(blocks, block)
      table.insert(blocks, pandoc.RawBlock('man', '.PD'))
    else
      table.insert(blocks, block)
    end
  end
  doc.blocks = blocks
  return doc
end
