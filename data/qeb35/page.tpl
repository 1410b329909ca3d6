{{/* One page of the book: the converter's fixed-layout page frame inside the viewer.
     Fields: .Title (section title, already HTML text), .Content (the page fragment),
     .Width (page width in points), .PageNum. Script text stays in external files. */}}
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ru" xml:lang="ru">
<head>
<meta charset="utf-8"/>
<meta name="viewport" content="width=device-width, initial-scale=1"/>
<link rel="icon" type="image/svg+xml" href="../icons/favicon.svg"/>
<title>{{if .Title}}{{ .Title }}{{else}}Страница {{ .PageNum }}{{end}}</title>
<link rel="stylesheet" type="text/css" href="../styles/base.min.css"/>
<link rel="stylesheet" type="text/css" href="../styles/qeb.css"/>
<link rel="stylesheet" type="text/css" href="../styles/toolbar.css"/>
<script type="text/javascript" src="../scripts/libs.min.js"></script>
<script type="text/javascript" src="../scripts/toolbar.js"></script>
<script type="text/javascript" src="../scripts/pdf2htmlEX.js"></script>
<script type="text/javascript" src="../scripts/spinArray.js"></script>
</head>
<body class="qeb-book qeb-page-doc" data-page-num="{{ .PageNum }}" data-page-width="{{ .Width }}">
<a class="qeb-skip" href="#page-container">К тексту страницы</a>
<header id="qeb-toolbar" class="qeb-toolbar" aria-label="Панель книги">
  <div class="qeb-group">
    <a class="qeb-btn" id="qeb-to-contents" href="../index.xhtml" title="Оглавление">
      <i class="fa fa-list" aria-hidden="true"></i><span class="sr-only">Оглавление</span>
    </a>
    <button type="button" class="qeb-btn" id="qeb-prev" title="Предыдущая страница (←)">
      <i class="fa fa-chevron-left" aria-hidden="true"></i><span class="sr-only">Предыдущая страница</span>
    </button>
    <form class="qeb-goto" id="qeb-goto" action="#">
      <label class="sr-only" for="qeb-page-input">Номер страницы</label>
      <input type="text" inputmode="numeric" id="qeb-page-input" class="qeb-page-input" value="{{ .PageNum }}" autocomplete="off" title="Перейти к странице"/>
      <span class="qeb-page-total" id="qeb-page-total"></span>
    </form>
    <button type="button" class="qeb-btn" id="qeb-next" title="Следующая страница (→)">
      <i class="fa fa-chevron-right" aria-hidden="true"></i><span class="sr-only">Следующая страница</span>
    </button>
  </div>
  <div class="qeb-title" id="qeb-section-title">{{if .Title}}{{ .Title }}{{else}}Страница {{ .PageNum }}{{end}}</div>
  <div class="qeb-tools">
    <div class="qeb-group qeb-zoom-group" role="group" aria-label="Масштаб">
      <button type="button" class="qeb-btn" id="qeb-zoom-out" title="Мельче (−)">
        <i class="fa fa-search-minus" aria-hidden="true"></i><span class="sr-only">Мельче</span>
      </button>
      <button type="button" class="qeb-btn qeb-zoom-value" id="qeb-zoom-auto" aria-pressed="true" title="Автоматический размер (0)">
        <span id="qeb-zoom-value" aria-live="polite"></span><span class="sr-only">, автоматический размер</span>
      </button>
      <button type="button" class="qeb-btn" id="qeb-zoom-in" title="Крупнее (+)">
        <i class="fa fa-search-plus" aria-hidden="true"></i><span class="sr-only">Крупнее</span>
      </button>
    </div>
    <div class="qeb-group" role="group" aria-label="Размер страницы">
      <button type="button" class="qeb-btn" id="qeb-zoom-width" aria-pressed="false" title="По ширине окна">
        <i class="fa fa-arrows-h" aria-hidden="true"></i><span class="qeb-label">По ширине окна</span>
      </button>
      <button type="button" class="qeb-btn" id="qeb-zoom-page" aria-pressed="false" title="Страница целиком">
        <i class="fa fa-file-o" aria-hidden="true"></i><span class="qeb-label">Страница целиком</span>
      </button>
    </div>
    <div class="qeb-group">
      <button type="button" class="qeb-btn qeb-bookmark-toggle" id="qeb-bookmark-toggle" aria-pressed="false" title="Закладка на этой странице">
        <i class="fa fa-bookmark-o" aria-hidden="true"></i><span class="qeb-label">Закладка на этой странице</span>
      </button>
      <button type="button" class="qeb-btn" id="qeb-bookmarks-open" aria-controls="qeb-bookmarks-panel" aria-expanded="false" title="Список закладок">
        <span class="qeb-icon-list" aria-hidden="true"><i class="fa fa-bookmark"></i><i class="fa fa-bars"></i></span><span class="qeb-label">Список закладок</span>
      </button>
      <button type="button" class="qeb-btn" id="qeb-print" title="Печать страницы (Ctrl+P)">
        <i class="fa fa-print" aria-hidden="true"></i><span class="qeb-label">Печать страницы</span>
      </button>
      <button type="button" class="qeb-btn qeb-keys-btn" id="qeb-keys-open" aria-controls="qeb-keys-panel" aria-expanded="false" title="Клавиши (?)">
        <i class="fa fa-keyboard-o" aria-hidden="true"></i><span class="qeb-label">Клавиши</span>
      </button>
      <a class="qeb-btn" id="Help" href="../help.xhtml" title="Справка">
        <i class="fa fa-question-circle" aria-hidden="true"></i><span class="qeb-label">Справка</span>
      </a>
    </div>
  </div>
  <div class="qeb-group">
    <button type="button" class="qeb-btn" id="qeb-search-open" aria-controls="qeb-search-panel" aria-expanded="false" title="Поиск (/)">
      <i class="fa fa-search" aria-hidden="true"></i><span class="sr-only">Поиск</span>
    </button>
  </div>
</header>
<main id="qeb-stage" class="qeb-stage">
  <h1 class="sr-only">{{if .Title}}{{ .Title }}{{else}}Страница {{ .PageNum }}{{end}}</h1>
  <div id="qeb-page-wrap" class="qeb-page-wrap">
    <div id="bookmarksBar" class="eorside" aria-hidden="true"></div>
    <div id="page-container" class="page" tabindex="-1">{{ .Content }}</div>
  </div>
</main>
<aside id="qeb-search-panel" class="qeb-panel" role="dialog" aria-label="Поиск по книге" hidden="hidden"></aside>
<aside id="qeb-bookmarks-panel" class="qeb-panel" role="dialog" aria-label="Закладки" hidden="hidden"></aside>
<aside id="qeb-keys-panel" class="qeb-panel" role="dialog" aria-label="Клавиши" hidden="hidden"></aside>
<div id="qeb-toast" class="qeb-toast" role="status" aria-live="polite"></div>
</body>
</html>
