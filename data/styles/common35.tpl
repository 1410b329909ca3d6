{{/* The book's common stylesheet: viewer rules for the page frame, then fancy.css and
     xhtml.css inserted as they are. */}}
.page {
  margin: 0;
  position: relative;
}

.page > .pf {
  box-shadow: none;
}

{{ .FancyCSS}}
{{ .IncludeCSS}}
