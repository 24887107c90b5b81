-- pandoc filter for the HTML manual: a page named as "**Name**(N)" becomes a link to
-- Name.N.html, or to the page Name shares (metadata man-links: "Name.N=Page.N ...").
local shared = {}

local function read_links(meta)
  if meta['man-links'] then
    local text = pandoc.utils.stringify(meta['man-links'])
    for name, page in text:gmatch('([%w_-]+%.%d)=([%w_-]+%.%d)') do
      shared[name] = page
    end
  end
end

local function link_pages(inlines)
  for i = #inlines - 1, 1, -1 do
    local name, after = inlines[i], inlines[i + 1]
    if name.t == 'Strong' and after.t == 'Str' then
      local section = after.text:match('^%((%d)%)')
      if section then
        local page = pandoc.utils.stringify(name) .. '.' .. section
        inlines[i] = pandoc.Link({ name }, (shared[page] or page) .. '.html')
      end
    end
  end
  return inlines
end

return { { Meta = read_links }, { Inlines = link_pages } }
