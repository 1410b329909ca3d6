{{/* The contents page of the book (index.xhtml at the top of the book).
     Fields: .Title ("Оглавление"), .Content (the contents as h2/h3/... headings holding links
     to pages/pageN.xhtml), .Width (width of page 1 in points). */}}
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ru" xml:lang="ru">
<head>
<meta charset="utf-8"/>
<meta name="viewport" content="width=device-width, initial-scale=1"/>
<link rel="icon" type="image/svg+xml" href="icons/favicon.svg"/>
<title>{{ .Title }}</title>
<link rel="stylesheet" type="text/css" href="styles/base.min.css"/>
<link rel="stylesheet" type="text/css" href="styles/qeb.css"/>
<link rel="stylesheet" type="text/css" href="styles/toolbar.css"/>
<script type="text/javascript" src="scripts/libs.min.js"></script>
<script type="text/javascript" src="scripts/toolbar.js"></script>
<script type="text/javascript" src="scripts/pdf2htmlEX.js"></script>
<script type="text/javascript" src="scripts/spinArray.js"></script>
</head>
<body class="qeb-book qeb-contents-doc">
<a class="qeb-skip" href="#toc">К оглавлению</a>
<header id="qeb-toolbar" class="qeb-toolbar" aria-label="Панель книги">
  <div class="qeb-group">
    <a class="qeb-btn qeb-btn-text" id="qeb-start" href="#" title="Первая страница">
      <i class="fa fa-book" aria-hidden="true"></i><span class="qeb-label">Читать</span>
    </a>
    <a class="qeb-btn qeb-btn-text" id="qeb-continue" href="#" hidden="hidden" title="Страница, на которой вы остановились">
      <i class="fa fa-play" aria-hidden="true"></i><span class="qeb-label">Продолжить</span>
    </a>
  </div>
  <div class="qeb-title" id="qeb-section-title">{{ .Title }}</div>
  <div class="qeb-group">
    <button type="button" class="qeb-btn" id="qeb-bookmarks-open" aria-controls="qeb-bookmarks-panel" aria-expanded="false" title="Список закладок">
      <span class="qeb-icon-list" aria-hidden="true"><i class="fa fa-bookmark"></i><i class="fa fa-bars"></i></span><span class="sr-only">Список закладок</span>
    </button>
    <button type="button" class="qeb-btn" id="qeb-search-open" aria-controls="qeb-search-panel" aria-expanded="false" title="Поиск (/)">
      <i class="fa fa-search" aria-hidden="true"></i><span class="sr-only">Поиск</span>
    </button>
    <button type="button" class="qeb-btn" id="qeb-print" aria-controls="qeb-print-panel" aria-expanded="false" title="Печать страниц">
      <i class="fa fa-print" aria-hidden="true"></i><span class="sr-only">Печать страниц</span>
    </button>
    <button type="button" class="qeb-btn qeb-keys-btn" id="qeb-keys-open" aria-controls="qeb-keys-panel" aria-expanded="false" title="Клавиши (?)">
      <i class="fa fa-keyboard-o" aria-hidden="true"></i><span class="sr-only">Клавиши</span>
    </button>
    <a class="qeb-btn" id="Help" href="#" target="_blank" rel="noopener" title="Справка">
      <i class="fa fa-question-circle" aria-hidden="true"></i><span class="sr-only">Справка</span>
    </a>
  </div>
</header>
<main id="qeb-contents" class="qeb-contents">
  <div id="TitulBook" class="qeb-titul">
    {{/* Shown only when this template is opened as it is; the program removes it. */}}
    <p>Шаблон оглавления qeb35</p>
  </div>
  <div class="qeb-cover">
    <img id="qeb-cover" src="icons/cover.jpg" alt="Обложка"/>
  </div>
  <nav id="toc" class="qeb-toc" tabindex="-1" aria-label="{{ .Title }}" data-page-width="{{ .Width }}">
    <h1 class="qeb-toc-title">{{ .Title }}</h1>
{{ .Content }}
  </nav>
</main>
<aside id="qeb-search-panel" class="qeb-panel" role="dialog" aria-label="Поиск по книге" hidden="hidden"></aside>
<aside id="qeb-bookmarks-panel" class="qeb-panel" role="dialog" aria-label="Закладки" hidden="hidden"></aside>
<aside id="qeb-print-panel" class="qeb-panel" role="dialog" aria-label="Печать страниц" hidden="hidden"></aside>
<aside id="qeb-keys-panel" class="qeb-panel" role="dialog" aria-label="Клавиши" hidden="hidden"></aside>
<div id="qeb-toast" class="qeb-toast" role="status" aria-live="polite"></div>
</body>
</html>
